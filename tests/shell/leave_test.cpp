// Leaving the game: the goodbye sequence and the play-again question, which
// brings the caller back to the menu as often as they like in constant stack.
#include <cstdint>
#include <cstdio>

#include "door/door.h"
#include "door/flow.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/screen.h"
#include "game/game.h"
#include "shell/leave.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

std::vector<std::string> Answers;
size_t NextAnswer = 0;
bool MenuSeen = false;
uintptr_t Deepest = 0, Shallowest = 0;

// Types one answer each time the door waits, once the menu has been shown,
// and notes how deep the stack stands at that wait.
void AnswerEachWait(double seconds) {
  ClockAdvance(seconds);
  MenuSeen = MenuSeen || ScreenShows("Choice -=>");
  if (!MenuSeen || NextAnswer >= Answers.size()) return;
  const auto depth = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  Deepest = Deepest == 0 ? depth : std::min(Deepest, depth);
  Shallowest = std::max(Shallowest, depth);
  ConsoleTypeKeys(Answers[NextAnswer++]);
}

class LeaveTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Prepare();
  }
  void Prepare() {
    for (const char* name : {"TORVANIX.DAT", "TORVANIX.PLY", "MONO.BBS"}) std::remove(name);
    Answers.clear();
    NextAnswer = 0;
    MenuSeen = false;
    Deepest = Shallowest = 0;
    Clock.TestWaitHook = AnswerEachWait;
    WriteFile("TORVANIX.cfg",
              "BBSNAME=The Lair\r\nDOORTIME=30\r\nHOWHARD=EASY\r\nMONOBULL=mono.bbs\r\n");
    WriteFile("TORVANIX.INS", "How to play\r\n");
  }
};

TEST_F(LeaveTest, PlayingAgainAThousandTimesRunsInConstantStack) {
  for (int round = 0; round < 1000; ++round) {
    for (const char* answer : {"B", "1", "Q", "y\r"}) Answers.push_back(answer);
  }
  for (const char* answer : {"B", "1", "Q", "n\r"}) Answers.push_back(answer);
  EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
  EXPECT_EQ(NextAnswer, Answers.size());
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
  EXPECT_LT(Shallowest - Deepest, 16u * 1024);
}

// Every regular way out passes through the goodbye: dollars shown, the
// player file and the bulletins written, the machine's jackpot saved only
// when a machine was played, the question asked only where it belongs.
TEST_F(LeaveTest, EveryWayOutRunsTheGoodbye) {
  struct Case {
    const char* Name;
    std::vector<std::string> Answers;
    const char* Dollars;
    bool Asked;
    bool JackpotSaved;
  };
  const Case cases[] = {
      {"menu quit", {"Q"}, "You leave today with $0", false, false},
      {"game quit", {"B", "1", "1", "Q", "n\r"}, "You leave today with $", true, true},
      {"idle at the menu", {}, "You leave today with $0", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Prepare();
    Answers = c.Answers;
    EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
    EXPECT_TRUE(ScreenShows(c.Dollars));
    EXPECT_TRUE(ScreenShows("Making door bulletins, please standby..."));
    EXPECT_EQ(ScreenShows("Would you like to play again <y/N>?"), c.Asked);
    EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
    EXPECT_TRUE(HasFile("MONO.BBS"));
    EXPECT_NE(ReadFile("TORVANIX.PLY").find("Tester"), std::string::npos);
    const std::string dat = ReadFile("TORVANIX.DAT");
    ASSERT_EQ(dat.size(), 336u);
    EXPECT_EQ(dat[0], c.JackpotSaved ? 1 : 0);  // the one coin fed the Dollar jackpot
  }
}

TEST_F(LeaveTest, TimeMachineHandsTheMinutesBackToTheBoard) {
  Identity.BaseName = "TORVANIX";
  Identity.ProgramTitle = "Torvanix";
  Call.LocalMode = 1;
  Call.Lines[2] = "Tester";
  Call.DropFilePath = "SFDOORS.DAT";
  WriteFile("SFDOORS.DAT", "");
  Shell.TimeMachineState = 2;
  Shell.DropFileCopy[1] = "1";
  Shell.DropFileCopy[7] = " 10";  // the ten minutes the machine kept
  Shell.DropFileCopy[16] = " 1000";
  Game.MachineNumber = 7;
  Game.CoinsLeft = 9;
  Game.CoinsWon = 3;
  EXPECT_EQ(ExitCodeOf(LeaveGame), 0);
  EXPECT_EQ(Shell.TimeMachineState, 1);
  EXPECT_EQ(Shell.DropFileCopy[7], " 22");
  EXPECT_EQ(Shell.DropFileCopy[16], " 1720");
  const std::string file = ReadFile("SFDOORS.DAT");
  EXPECT_EQ(CountOf(file, "\r\n"), 60);
  EXPECT_EQ(file.substr(0, 3), "1\r\n");
  EXPECT_NE(file.find("\r\n 22\r\n"), std::string::npos);
  EXPECT_FALSE(ScreenShows("play again"));
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
}

// The goodbye runs once per departure: a carrier lost at the play-again
// question ends that question with an empty answer, and the door closes.
int GoodbyesRun = 0;

ShellScreen CountedGoodbye() {
  ++GoodbyesRun;
  return LeaveGame();
}

constexpr ScreenEntry GoodbyeOnly[] = {{ShellScreen::LeaveGame, CountedGoodbye}};

TEST_F(LeaveTest, CarrierLostAtThePlayAgainQuestionEndsTheOneGoodbye) {
  ConnectCaller();
  Identity.BaseName = "TORVANIX";
  Identity.ProgramTitle = "Torvanix";
  Call.Lines[DropLine::Name] = "Ann Lee";
  Call.CallEndTime = 1e9;
  GoodbyesRun = 0;
  Play({{.Until = "Would you like to play again", .Then = [this] { DropCarrier(); }}});
  EXPECT_EQ(ExitCodeOf([] { RunScreens(ShellScreen::LeaveGame, GoodbyeOnly); }), 0);
  EXPECT_EQ(GoodbyesRun, 1);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(CountOf(ReadFile("TORVANIX.ERR"), "Ann Lee Dropped Carrier on "), 1);
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
  EXPECT_FALSE(Shell.InGoodbye);
}

}  // namespace
}  // namespace torvanix::test
