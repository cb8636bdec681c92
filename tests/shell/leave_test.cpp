// Leaving the game: the goodbye sequence and the play-again question, which
// brings the caller back to the menu as often as they like in constant stack.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "door/door.h"
#include "door/flow.h"
#include "drivers/clock.h"
#include "drivers/idle.h"
#include "drivers/screen.h"
#include "game/game.h"
#include "records/jackpots.h"
#include "shell/leave.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string MenuPrompt = "Choice -=>";
const std::string MachinePrompt = "Select Machine To Use";
const std::string CoinPrompt = "Of Coins To Insert";
const std::string AgainPrompt = "Would you like to play again";

class LeaveTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Prepare();
  }
  void Prepare() {
    for (const char* name : {"TORVANIX.DAT", "TORVANIX.PLY", "mono.bbs"}) std::remove(name);
    WriteFile("TORVANIX.cfg",
              "BBSNAME=The Lair\r\nDOORTIME=30\r\nHOWHARD=EASY\r\nMONOBULL=mono.bbs\r\n");
    WriteFile("TORVANIX.INS", "How to play\r\n");
  }
};

// The stack's extent over the waits it was noted at.
struct StackSpan {
  uintptr_t Deepest = UINTPTR_MAX;
  uintptr_t Shallowest = 0;
  void Note(uintptr_t depth) {
    Deepest = std::min(Deepest, depth);
    Shallowest = std::max(Shallowest, depth);
  }
};

// One round: a machine chosen, left at once, and the answer to the question.
void AddRound(std::vector<Step>& steps, const char* again, const std::function<void()>& note) {
  steps.push_back({.Until = MenuPrompt, .Local = "B", .Then = note});
  steps.push_back({.Until = MachinePrompt, .Local = "1", .Then = note});
  steps.push_back({.Until = CoinPrompt, .Local = "Q", .Then = note});
  steps.push_back({.Until = AgainPrompt, .Local = again, .Then = note});
}

TEST_F(LeaveTest, PlayingAgainAThousandTimesRunsInConstantStack) {
  StackSpan span;
  const auto note = [&span] { span.Note(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))); };
  std::vector<Step> steps;
  for (int round = 0; round < 1000; ++round) AddRound(steps, "y\r", note);
  AddRound(steps, "n\r", note);
  Play(std::move(steps));
  EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
  EXPECT_LT(span.Shallowest - span.Deepest, 16u * 1024);
}

// Every regular way out passes through the goodbye: dollars shown, the
// player file and the bulletins written, the machine's jackpot saved only
// when a machine was played, the question asked only where it belongs.
TEST_F(LeaveTest, EveryWayOutRunsTheGoodbye) {
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    const char* Dollars;
    bool Asked;
    bool JackpotSaved;
  };
  const Case cases[] = {
      {"menu quit", {{.Until = MenuPrompt, .Local = "Q"}}, "You leave today with $0", false, false},
      {"game quit",
       {{.Until = MenuPrompt, .Local = "B"},
        {.Until = MachinePrompt, .Local = "1"},
        {.Until = CoinPrompt, .Local = "1"},
        // A wait after the spin, not the one that took the coin.
        {.Until = CoinPrompt, .Local = "Q", .After = 0.01},
        {.Until = AgainPrompt, .Local = "n\r"}},
       "You leave today with $",
       true,
       true},
      {"idle at the menu", {}, "You leave today with $0", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Prepare();
    Play(c.Steps);
    EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_TRUE(ScreenShows(c.Dollars));
    EXPECT_TRUE(ScreenShows("Making door bulletins, please standby..."));
    EXPECT_EQ(ScreenShows("Would you like to play again <y/N>?"), c.Asked);
    EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
    EXPECT_TRUE(HasFile("mono.bbs"));
    EXPECT_NE(ReadFile("TORVANIX.PLY").find("Tester"), std::string::npos);
    const std::string dat = ReadFile("TORVANIX.DAT");
    ASSERT_EQ(dat.size(), 336u);
    EXPECT_EQ(dat[0], c.JackpotSaved ? 1 : 0);  // the one coin fed the Dollar jackpot
  }
}

TEST_F(LeaveTest, TimeMachineHandsTheMinutesBackToTheBoard) {
  Call.LocalRun = true;
  Call.Lines[2] = "Tester";
  Call.DropFilePath = "SFDOORS.DAT";
  WriteFile("SFDOORS.DAT", "");
  Game.TimeMachineState = 2;
  Game.DropFileCopy[1] = "1";
  Game.DropFileCopy[7] = " 10";  // the ten minutes the machine kept
  Game.DropFileCopy[16] = " 1000";
  Game.MachineNumber = 7;
  Game.CoinsLeft = 9;
  Game.CoinsWon = 3;
  EXPECT_EQ(ExitCodeOf(LeaveGame), 0);
  EXPECT_EQ(Game.TimeMachineState, 1);
  EXPECT_EQ(Game.DropFileCopy[7], " 22");
  EXPECT_EQ(Game.DropFileCopy[16], " 1720");
  const std::string file = ReadFile("SFDOORS.DAT");
  EXPECT_EQ(CountOf(file, "\r\n"), 60);
  EXPECT_EQ(file.substr(0, 3), "1\r\n");
  EXPECT_NE(file.find("\r\n 22\r\n"), std::string::npos);
  EXPECT_FALSE(ScreenShows("play again"));
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
}

// A record file the goodbye cannot write: a jackpot record leaves the
// caller's dollars stored all the same; the dollars themselves, the caller
// is told they were not saved. Either way the trap logs its line.
TEST_F(LeaveTest, AFileTheGoodbyeCannotWrite) {
  struct Case {
    const char* Name;
    const char* Blocked;  // made a directory while the caller plays
    int Location;
    bool DollarsStored;
  };
  const Case cases[] = {
      {"the jackpot file", "TORVANIX.DAT", 52, true},
      {"the player file", "TORVANIX.PLY", 54, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Prepare();
    std::remove("TORVANIX.ERR");
    const std::string blocked = c.Blocked;
    Play({{.Until = MenuPrompt, .Local = "B"},
          {.Until = MachinePrompt, .Local = "1"},
          {.Until = CoinPrompt, .Local = "Q", .Then = [blocked] {
             std::filesystem::remove(blocked);
             std::filesystem::create_directory(blocked);
           }}});
    EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
    EXPECT_EQ(StepsLeft(), 0u);
    const std::string log = ReadFile("TORVANIX.ERR");
    EXPECT_NE(log.find("at line " + std::to_string(c.Location)), std::string::npos) << log;
    EXPECT_EQ(ScreenShows("Your dollars from this visit could not be saved"), !c.DollarsStored);
    if (c.DollarsStored) {
      EXPECT_NE(ReadFile("TORVANIX.PLY").find("Tester"), std::string::npos);
    }
    std::filesystem::remove_all(blocked);
  }
}

// A caller who leaves from the menu has no machine in play: the machine he
// left earlier had its record written when he left it, and the goodbye
// writes none over it.
TEST_F(LeaveTest, LeavingFromTheMenuWritesNoJackpot) {
  Identity.BaseName = "TORVANIX";
  Identity.ProgramTitle = "Torvanix";
  Identity.JackpotFileName = "TORVANIX.DAT";
  Identity.PlayerFileName = "TORVANIX.PLY";
  Call.LocalRun = true;
  Call.Lines[DropLine::Name] = "Ann Lee";
  LoadJackpots();
  const std::string before = ReadFile("TORVANIX.DAT");
  Shell.LeavingDirectly = true;
  Game.MachineNumber = 2;
  Game.Jackpot = 999;
  EXPECT_EQ(ExitCodeOf([] { LeaveGame(); }), 0);
  EXPECT_EQ(ReadFile("TORVANIX.DAT"), before);
}

// The goodbye runs once per departure: a carrier lost at the play-again
// question ends that question with an empty answer, and the door closes.
int GoodbyesRun = 0;

ShellScreen CountedGoodbye() {
  ++GoodbyesRun;
  return LeaveGame();
}

constexpr ScreenEntry<ShellScreen> GoodbyeEntry[] = {{ShellScreen::LeaveGame, CountedGoodbye}};
constexpr ScreenTable<ShellScreen> GoodbyeOnly{GoodbyeEntry, ShellScreen::LeaveGame,
                                               ShellScreen::LeaveGame};

// The call ends at the play-again question, by a lost carrier or by the
// caller's time running out there: the question ends with an empty answer
// and the time limit is announced once (the goodbye's wait must not keep
// announcing it until the idle time-out).
TEST_F(LeaveTest, CallEndingAtThePlayAgainQuestionEndsTheOneGoodbye) {
  struct Case {
    const char* Name;
    bool DropsCarrier;  // else the time runs out
    int CarrierLines;
    int TimeLimitNotices;
  };
  const Case cases[] = {
      {"carrier lost", true, 1, 0},
      {"time runs out", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Prepare();
    std::remove("TORVANIX.ERR");
    ConnectCaller();
    Call.Lines[DropLine::Name] = "Ann Lee";
    Call.CallEndTime = 1e9;
    GoodbyesRun = 0;
    double endedAt = -1;
    Play({{.Until = "Would you like to play again", .Then = [&] {
             endedAt = ClockNow();
             if (c.DropsCarrier) {
               DropCarrier();
             } else {
               Call.CallEndTime = ClockNow() + 5;
             }
           }}});
    EXPECT_EQ(ExitCodeOf([] { RunScreens(ShellScreen::LeaveGame, GoodbyeOnly); }), 0);
    EXPECT_EQ(GoodbyesRun, 1);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_LT(ClockNow() - endedAt, 10);
    EXPECT_EQ(CountOf(ReadFile("TORVANIX.ERR"), "Ann Lee Dropped Carrier on "), c.CarrierLines);
    EXPECT_EQ(CountOf(TakeSent(), ">< Time Limit Exceeded ><"), c.TimeLimitNotices);
    EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
    EXPECT_FALSE(Call.InGoodbye);
  }
}

}  // namespace
}  // namespace torvanix::test
