// Start-up and the main menu, run as the whole door: local detection, the
// local logon, the colour question, the menu's cells and its keys, and the
// way out through the goodbye sequence and the closing messages.
#include <cstring>
#include <filesystem>

#include "door/door.h"
#include "door/flow.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "records/records.h"
#include "shell/leave.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string Settings = "BBSNAME=Test Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n";

// Screen memory as it stood when the door first waited at the menu, and the
// keys the menu gets then, one key a menu display.
ScreenMemory AtMenu;
int MenuWaits = 0;
std::vector<std::string> MenuKeys;

void AnswerMenu(double seconds) {
  ClockAdvance(seconds);
  const bool atMenu = ScreenShows("Choice -=>");
  if (!(atMenu || ScreenShows("to continue...")) || ScreenShows("You leave today")) return;
  if (atMenu && MenuWaits++ == 0) AtMenu = Screen;
  if (!MenuKeys.empty()) {
    ConsoleTypeKeys(MenuKeys.front());
    MenuKeys.erase(MenuKeys.begin());
  }
}

class StartupTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    MenuWaits = 0;
    MenuKeys.clear();
    Clock.TestWaitHook = AnswerMenu;
  }
  int RunLocal(std::vector<std::string> menuKeys) {
    WriteFile("TORVANIX.cfg", Settings);
    WriteFile("TORVANIX.INS", "How to play\r\n");
    MenuKeys = std::move(menuKeys);
    return RunDoor("LOCAL", "jOHN   smith\r");
  }
  static std::string MenuText(int row, int column, int length) {
    std::string text;
    for (int c = column; c < column + length; ++c)
      text += static_cast<char>(AtMenu.Cells[row - 1][c - 1].Char);
    return text;
  }
  static uint8_t MenuAttr(int row, int column) { return AtMenu.Cells[row - 1][column - 1].Attr; }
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
    Clock.TestWaitHook = AnswerMenu;
    WriteFile("TORVANIX.cfg", Settings);
    MenuKeys = {"Q"};
    // The remote caller's drop file: no name, a mono terminal.
    std::filesystem::create_directories("C:/LOCAL");
    WriteFile("C:/LOCAL/DOOR.SYS", "COM1:\n2400\n\n1\n" + std::string(14, '\n') + "45\n\n");
    // A local run asks a name; the other is asked about colour, and N ends it.
    EXPECT_EQ(RunDoor(c.CommandLine, c.Local ? "Tester\r" : "N"), 0);
    EXPECT_EQ(Call.LocalMode, c.Local ? 1 : 0);
    EXPECT_EQ(Call.Lines[2], c.Local ? "Tester" : "No Name");
  }
}

TEST_F(StartupTest, LocalLogon) {
  EXPECT_EQ(RunLocal({"Q"}), 0);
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
  MenuKeys = {"Q"};
  EXPECT_EQ(RunDoor("LOCAL", "\r  \rAnn\r"), 0);
  EXPECT_EQ(Call.Lines[2], "Ann");
}

TEST_F(StartupTest, MenuCells) {
  ASSERT_EQ(RunLocal({"Q"}), 0);
  ASSERT_EQ(MenuWaits, 1);
  // Three nested boxes: sunken, raised, sunken.
  EXPECT_EQ(MenuText(4, 18, 2), "\xda\xc4");
  EXPECT_EQ(MenuAttr(4, 18), 0x70);  // sunken: dark top edge
  EXPECT_EQ(MenuText(4, 60, 1), "\xbf");
  EXPECT_EQ(MenuAttr(4, 60), 0x7F);
  EXPECT_EQ(MenuText(16, 18, 1), "\xc0");
  EXPECT_EQ(MenuAttr(16, 18), 0x70);
  EXPECT_EQ(MenuText(16, 59, 2), "\xc4\xd9");
  EXPECT_EQ(MenuAttr(16, 60), 0x7F);
  EXPECT_EQ(MenuText(5, 20, 1), "\xda");
  EXPECT_EQ(MenuAttr(5, 20), 0x7F);  // raised: light top edge
  EXPECT_EQ(MenuText(6, 22, 1), "\xda");
  EXPECT_EQ(MenuAttr(6, 22), 0x70);
  struct Item {
    int Row;
    const char* Hot;
    const char* Text;
  };
  const Item items[] = {{7, "B ", "Begin the Game"},
                        {8, "I ", "Instructions on playing"},
                        {9, "C ", "Check The Jackpots"},
                        {10, "S ", "See the top scores"},
                        {11, "Q ", "Quit to BBS"}};
  for (const Item& item : items) {
    SCOPED_TRACE(item.Text);
    EXPECT_EQ(MenuText(item.Row, 24, 2), item.Hot);
    EXPECT_EQ(MenuAttr(item.Row, 24), 0x70);
    EXPECT_EQ(MenuText(item.Row, 26, static_cast<int>(strlen(item.Text))), item.Text);
    const uint8_t blink = item.Row == 8 ? 0x80 : 0;  // a newcomer's instructions blink
    EXPECT_EQ(MenuAttr(item.Row, 26), 0x71 | blink);
  }
  // "Time Left -=> " and " 998" and three blanks, 21 characters centred.
  // The title screen held the caller ten seconds.
  EXPECT_EQ(MenuText(12, 28, 21), "Time Left -=>  997   ");
  EXPECT_EQ(MenuAttr(12, 28), 0x74);
  EXPECT_EQ(MenuText(13, 30, 11), "Choice -=> ");
  EXPECT_EQ(MenuAttr(13, 30), 0x7E);
  EXPECT_EQ(AtMenu.CursorRow, 13);
  EXPECT_EQ(AtMenu.CursorColumn, 40);
  // The status area.
  EXPECT_EQ(MenuText(24, 2, 10), "John Smith");
  EXPECT_EQ(MenuAttr(24, 2), 79);
  EXPECT_EQ(MenuText(24, 30, 18), "Torvanix Ver. 1.0b");
  EXPECT_EQ(MenuText(24, 60, 13), "Time left -=>");
  EXPECT_EQ(MenuText(24, 76, 4), " 997");
  EXPECT_EQ(MenuText(25, 2, 47), "<Local> <ANSI>  Sec<N/A>   <F7>=Chat NOT AVAIL.");
  EXPECT_EQ(MenuAttr(25, 2), 27);
  EXPECT_EQ(MenuAttr(25, 3), 30);
  EXPECT_EQ(MenuText(25, 60, 9), "<F10>=DOS");
  EXPECT_EQ(MenuText(25, 1, 1), "\xdb");
  EXPECT_EQ(MenuAttr(25, 1), 1);
  EXPECT_EQ(MenuAttr(24, 1), 4);
}

TEST_F(StartupTest, PlayerWithDollarsSeesNoBlinking) {
  std::string record = "John Smith" + std::string(20, ' ') + "12-01-2026";
  record += std::string("\xF4\x01\0\0", 4) + std::string(8, '\0');  // 500 dollars
  WriteFile("TORVANIX.PLY", std::string(104, ' ') + record);
  ASSERT_EQ(RunLocal({"Q"}), 0);
  EXPECT_EQ(MenuAttr(8, 26), 0x71);
}

TEST_F(StartupTest, OtherKeysRedrawTheMenu) {
  EXPECT_EQ(RunLocal({"X", "i", "\r", "Q"}), 0);
  EXPECT_EQ(MenuWaits, 3);
}

TEST_F(StartupTest, ChecksAndScoresWaitForAKeyThenRedraw) {
  EXPECT_EQ(RunLocal({"C", "", "S", "", "Q"}), 0);
  EXPECT_TRUE(Console.Keys.empty());
}

TEST_F(StartupTest, QuitGoesThroughTheGoodbyeToTheClosingMessages) {
  EXPECT_EQ(RunLocal({"q"}), 0);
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
    ConsoleTypeKeys(c.Key);
    EXPECT_EQ(AskAnsi(), c.Next);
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
  Clock.TestWaitHook = [](double seconds) { ClockAdvance(seconds * 50); };  // 1 s a pass
  Call.LocalMode = 1;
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
    Call.DropFilePath = c.CommandLine;
    Config.TimePlay = c.TimePlay;
    EXPECT_EQ(MainMenu(), ShellScreen::ShowMenu);
    EXPECT_EQ(Shell.MachinesOffered, c.Offered);
    EXPECT_EQ(Shell.TimeMachineState, c.Offered == 7 ? 1 : 0);
  }
}

TEST_F(StartupTest, CallerSeesTheMenuTheSysopSees) {
  Identity.ProgramTitle = "Torvanix";
  ConnectCaller();
  Call.CallEndTime = ClockNow() + 25 * 60 + 30;
  ConsoleTypeKeys("Q");
  EXPECT_EQ(ShowMenu(), ShellScreen::LeaveGame);
  const std::string sent = TakeSent();
  EXPECT_EQ(sent.substr(0, 29), "\n\r" + E + "[1;37;40m" + E + "[4;18H" + E + "[0;30;47m");
  EXPECT_EQ(CountOf(sent, E + "[0;34;47mBegin the Game"), 1);
  EXPECT_EQ(CountOf(sent, E + "[5;34;47mInstructions on playing" + E + "[0m"), 1);
  EXPECT_EQ(CountOf(sent, E + "[12;29H" + E + "[0;31;47mTime Left -=>  25   "), 1);
  EXPECT_EQ(CountOf(sent, E + "[13;30H" + E + "[1;33;47mChoice -=> " + E + "[1;33;40m" + E +
                              "[1;37;40m\b \b" + E + "[1;33;40mQ"),
            1);
}

}  // namespace
}  // namespace torvanix::test
