// Start-up and the main menu, run as the whole door: local detection, the
// local logon, the colour question, the menu's screen and its keys, and the
// way out through the goodbye sequence and the closing messages.
#include <filesystem>

#include "door/door.h"
#include "door/flow.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "game/game.h"
#include "records/records.h"
#include "shell/leave.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"
#include "tests/harness/screens.h"

namespace torvanix::test {
namespace {

const std::string Settings = "BBSNAME=Test Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n";
const std::string MenuPrompt = "Choice -=>";
const std::string KeyPrompt = "to continue...";

class StartupTest : public DoorTest {
 protected:
  // The whole door run locally for John Smith, the call scripted by steps.
  int RunLocal(std::vector<Step> steps) {
    WriteFile("TORVANIX.cfg", Settings);
    WriteFile("TORVANIX.INS", "How to play\r\n");
    Play(std::move(steps));
    return RunDoor("LOCAL", "jOHN   smith\r");
  }
  // A step that quits at the menu's first showing, noting its screen.
  Step QuitNotingTheMenu() {
    return {.Until = MenuPrompt, .Local = "Q", .Then = [this] { AtMenu = Screen; }};
  }
  ScreenMemory AtMenu;
};

TEST_F(StartupTest, LocalRunIsDetectedAtTheStartOfTheCommandLine) {
  struct Case {
    const char* CommandLine;
    bool Local;
  };
  const Case cases[] = {{"LOCAL", true}, {"local", true},  {"  Local  ", true},
                        {"", true},      {"LOCALX", true}, {"C:\\LOCAL\\DOOR.SYS", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CommandLine);
    ResetDoor();
    WriteFile("TORVANIX.cfg", Settings);
    // The remote caller's drop file: no name, a mono terminal.
    std::filesystem::create_directories("C:/LOCAL");
    WriteFile("C:/LOCAL/DOOR.SYS", "COM1:\n2400\n\n1\n" + std::string(14, '\n') + "45\n\n");
    Play({{.Until = MenuPrompt, .Local = "Q"}});
    // A local run asks a name; the other is asked about colour, and N ends it
    // before the menu.
    EXPECT_EQ(RunDoor(c.CommandLine, c.Local ? "Tester\r" : "N"), 0);
    EXPECT_EQ(StepsLeft(), c.Local ? 0u : 1u);
    EXPECT_EQ(Call.LocalRun, c.Local);
    EXPECT_EQ(Call.Lines[2], c.Local ? "Tester" : "No Name");
  }
}

TEST_F(StartupTest, LocalLogon) {
  EXPECT_EQ(RunLocal({{.Until = MenuPrompt, .Local = "Q"}}), 0);
  EXPECT_EQ(Call.Lines[2], "John Smith");
  EXPECT_EQ(Call.Lines[5], "0");
  EXPECT_EQ(Call.Lines[7], "999");
  EXPECT_EQ(Call.Lines[10], "TRUE");
  EXPECT_EQ(Call.Lines[11], "N/A");
  EXPECT_EQ(Config.BbsName, "DOS");
  EXPECT_EQ(Call.BbsType, "DOS");
  EXPECT_EQ(Config.DoorTime, "30");  // a local run keeps 999 minutes regardless
  EXPECT_DOUBLE_EQ(Call.CallEndTime, 12 * 3600 + 999 * 60 - 60);
  EXPECT_EQ(Port.Active, 0);  // port 0: no line
  EXPECT_FALSE(Shell.ChatArmed);
  EXPECT_TRUE(Shell.ReturnArmed);
}

TEST_F(StartupTest, NameIsAskedUntilOneIsGiven) {
  WriteFile("TORVANIX.cfg", Settings);
  Play({{.Until = MenuPrompt, .Local = "Q"}});
  EXPECT_EQ(RunDoor("LOCAL", "\r  \rAnn\r"), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(Call.Lines[2], "Ann");
}

// Three nested boxes (sunken, raised, sunken) around the five items, the
// minutes left centred under them and the status area; a newcomer without
// dollars sees the instructions blink. The title screen held the caller ten
// seconds, so 997 of the 999 minutes are left.
TEST_F(StartupTest, MenuScreen) {
  struct Case {
    const char* Name;
    std::string PlayerFile;
    const char* ScreenFile;
  };
  std::string withDollars = "John Smith" + std::string(20, ' ') + "12-01-2026";
  withDollars += std::string("\xF4\x01\0\0", 4) + std::string(8, '\0');  // 500 dollars
  const Case cases[] = {
      {"newcomer", "", "startup-menu"},
      {"player with dollars", std::string(104, ' ') + withDollars, "startup-menu-with-dollars"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    if (!c.PlayerFile.empty()) WriteFile("TORVANIX.PLY", c.PlayerFile);
    ASSERT_EQ(RunLocal({QuitNotingTheMenu()}), 0);
    ASSERT_EQ(StepsLeft(), 0u);
    EXPECT_SCREEN(AtMenu, c.ScreenFile);
    EXPECT_EQ(AtMenu.CursorRow, 13);
    EXPECT_EQ(AtMenu.CursorColumn, 40);
  }
}

// Any key the menu does not know shows it again; the instructions come back
// to it, and Q then leaves. The second key comes a pass of the wait after the
// first, so the two are not typed at the same wait of the first showing.
TEST_F(StartupTest, OtherKeysRedrawTheMenu) {
  EXPECT_EQ(RunLocal({{.Until = MenuPrompt, .Local = "X"},
                      {.Until = MenuPrompt, .Local = "i", .After = 0.01},
                      {.Until = KeyPrompt, .Local = "\r"},
                      {.Until = MenuPrompt, .Local = "Q"}}),
            0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
  EXPECT_FALSE(ScreenShows("play again"));  // left by Q, not by the idle time-out
}

TEST_F(StartupTest, ChecksAndScoresWaitForAKeyThenRedraw) {
  EXPECT_EQ(RunLocal({{.Until = MenuPrompt, .Local = "C"},
                      {.Until = "Last Winner,", .Local = " "},
                      {.Until = MenuPrompt, .Local = "S"},
                      {.Until = "Contenders", .Local = " "},
                      {.Until = MenuPrompt, .Local = "Q"}}),
            0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_TRUE(Console.Keys.empty());
  EXPECT_FALSE(ScreenShows("play again"));
}

TEST_F(StartupTest, QuitGoesThroughTheGoodbyeToTheClosingMessages) {
  EXPECT_EQ(RunLocal({{.Until = MenuPrompt, .Local = "q"}}), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(ScreenText(9, 27, 23), "You leave today with $0");
  EXPECT_EQ(ScreenText(11, 21, 40), "Making door bulletins, please standby...");
  EXPECT_FALSE(ScreenShows("play again"));
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door . . ."));
  EXPECT_TRUE(ScreenShows("Returning to DOS."));
  EXPECT_TRUE(ScreenShows("Please wait for the BBS to reload . . ."));
  EXPECT_EQ(Screen.Attr, 0x07);
  EXPECT_TRUE(Screen.CursorVisible);
  EXPECT_EQ(Screen.WindowBottom, 25);
  EXPECT_FALSE(HasFile("TORVANIX.ERR"));
}

TEST_F(StartupTest, ColourQuestionForACallerWithoutAnsi) {
  struct Case {
    const char* Key;
    ShellScreen Next;
    bool Leaving;
  };
  const Case cases[] = {{"y", ShellScreen::MainMenu, false},
                        {"Y", ShellScreen::MainMenu, false},
                        {"n", ShellScreen::LeaveGame, true},
                        {"\r", ShellScreen::LeaveGame, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    ResetDoor();
    ConnectCaller(false);
    Call.CallEndTime = ClockNow() + 600;
    Play({{.Until = "<y/N>", .Local = c.Key}});
    EXPECT_EQ(AskAnsi(), c.Next);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_EQ(Shell.LeavingDirectly, c.Leaving);
    EXPECT_EQ(Call.Lines[10], "FALSE");  // the flag is never changed
    const std::string sent = TakeSent();
    EXPECT_EQ(CountOf(sent, "Can you display ANSI Color AND ANSI Graphics <y/N>"), 1);
    EXPECT_EQ(CountOf(sent, "Please come back when you have upgraded to color!"), c.Leaving);
    EXPECT_EQ(CountOf(sent, E), 0);  // a mono caller gets no colour codes
  }
}

TEST_F(StartupTest, TimeRunningOutAtTheMenuAsksNothing) {
  WriteFile("TORVANIX.cfg", Settings);
  Call.LocalRun = true;
  EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
  // The idle time-out comes first; the goodbye shows the question but does
  // not wait for it.
  EXPECT_TRUE(ScreenShows("play again"));
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
  EXPECT_NEAR(ClockNow(), 12 * 3600 + 10 + 180, 2);  // the title, then the idle wait
}

TEST_F(StartupTest, TimeMachineIsOfferedOnlyWithSpitfireBeforeTenToMidnight) {
  struct Case {
    const char* CommandLine;
    const char* TimePlay;
    double At;
    int Offered;
  };
  // The title screen's ten seconds come before the decision.
  const Case cases[] = {{"C:\\SF\\SFDOORS.DAT", "YES", 85789, 7},
                        {"C:\\SF\\SFDOORS.DAT", "yes", 85790, 6},
                        {"C:\\SF\\SFDOORS.DAT", "NO", 3600, 6},
                        {"C:\\SF\\SFMAIN.DAT", "YES", 3600, 6},
                        {"C:\\BBS\\DOOR.SYS", "YES", 3600, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CommandLine);
    ResetDoor();
    ClockUseTest(2026, 12, 23, c.At);
    Play({});  // the new clock's waits go through the (empty) script again
    Call.DropFilePath = c.CommandLine;
    Config.TimePlay = c.TimePlay;
    EXPECT_EQ(MainMenu(), ShellScreen::ShowMenu);
    EXPECT_EQ(Game.MachinesOffered, c.Offered);
    EXPECT_EQ(Game.TimeMachineState, c.Offered == 7 ? 1 : 0);
  }
}

// The caller is shown the menu the console shows, 25 minutes left of a
// remote call, with the key echoed once after the prompt's blank is rubbed
// out.
TEST_F(StartupTest, CallerSeesTheMenuTheSysopSees) {
  ConnectCaller();
  Call.CallEndTime = ClockNow() + 25 * 60 + 30;
  Play({{.Until = MenuPrompt, .Local = "Q"}});
  EXPECT_EQ(ShowMenu(), ShellScreen::LeaveGame);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_SCREEN(Screen, "startup-menu-caller");
  const std::string sent = TakeSent();
  EXPECT_TRUE(CallerSeesTheScreen(sent));
  EXPECT_EQ(sent.find("\n\r" + E + "[1;37;40m" + E + "[4;18H" + E + "[0;30;47m"), 0u);
  const std::string colours[] = {
      E + "[0;34;47mBegin the Game",
      E + "[0;5;34;47mInstructions on playing" + E + "[0;34;47m",
      E + "[12;29H" + E + "[0;31;47mTime Left -=>  25   ",
      // The prompt's blank rubbed out in white and the key echoed once.
      E + "[13;30H" + E + "[1;33;47mChoice -=> " + E + "[1;33;40m" + E + "[1;37;40m\b \b" + E +
          "[1;33;40mQ",
  };
  for (const std::string& bytes : colours) {
    SCOPED_TRACE(bytes.substr(1));
    EXPECT_EQ(CountOf(sent, bytes), 1);
  }
}

}  // namespace
}  // namespace torvanix::test
