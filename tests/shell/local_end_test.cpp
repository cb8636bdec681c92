// A local game the person at the console ends, by Ctrl-C or by the
// terminal's hang-up or SIGTERM: at the name prompt at once, later through
// the goodbye (the money saved) without its play-again question.
#include <string>
#include <vector>

#include "drivers/clock.h"
#include "drivers/signals.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string CtrlC = "\x03";

class LocalEndTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n");
    WriteFile("TORVANIX.INS", "How to play\r\n");
  }
  void TearDown() override {
    HangUpSignalled = false;
    DoorTest::TearDown();
  }
};

TEST_F(LocalEndTest, CtrlCAtTheNamePromptEndsAtOnce) {
  EXPECT_EQ(RunDoor("LOCAL", "Ann" + CtrlC + "rest\r"), 0);
  EXPECT_TRUE(ScreenShows("Enter your name"));
  EXPECT_FALSE(ScreenShows("Choice -=>"));
  EXPECT_FALSE(HasFile("TORVANIX.PLY"));
}

// The title holds its screens for seconds at a time; Ctrl-C cuts the hold.
TEST_F(LocalEndTest, CtrlCDuringTheTitlesHoldEndsItAtOnce) {
  double pressedAt = 0;
  Play({{.Until = "Harrowell Productions", .Local = CtrlC, .Then = [&] {
           pressedAt = ClockNow();
         }}});
  EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_FALSE(ScreenShows("Choice -=>"));
  EXPECT_LT(ClockNow() - pressedAt, 1.0);
}

// From the first pass on, at once (within a second of test time): a line
// prompt sleeps until its next check is due, a minute away in a local game,
// and must not sleep past the Ctrl-C.
TEST_F(LocalEndTest, LaterTheGoodbyeRunsWithoutItsQuestion) {
  const auto hangUp = [] { HangUpSignalled = true; };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;  // the last one ends the game
    bool Asked = false;       // the play-again question came before the end
  };
  const Case cases[] = {
      {"Ctrl-C at the menu", {{.Until = "Choice -=>", .Local = CtrlC}}},
      {"a hang-up signal at the menu", {{.Until = "Choice -=>", .Then = hangUp}}},
      {"Ctrl-C on the game screen",
       {{.Until = "Choice -=>", .Local = "B"},
        {.Until = "Select Machine To Use", .Local = "1"},
        {.Until = "Of Coins To Insert", .Local = CtrlC}}},
      {"Ctrl-C at a line prompt",
       {{.Until = "Choice -=>", .Local = "I"}, {.Until = "to continue...", .Local = CtrlC}}},
      {"Ctrl-C at the play-again question",
       {{.Until = "Choice -=>", .Local = "B"},
        {.Until = "Select Machine To Use", .Local = "1"},
        {.Until = "Of Coins To Insert", .Local = "Q"},
        {.Until = "play again", .Local = CtrlC}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    HangUpSignalled = false;
    std::remove("TORVANIX.PLY");
    double endedAt = -1;
    std::vector<Step> steps = c.Steps;
    const auto then = steps.back().Then;
    steps.back().Then = [&endedAt, then] {
      endedAt = ClockNow();
      if (then) then();
    };
    Play(steps);
    EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_LT(ClockNow() - endedAt, 1.0);
    EXPECT_TRUE(ScreenShows("You leave today with $"));
    EXPECT_EQ(ScreenShows("play again"), c.Asked);
    EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
    EXPECT_NE(ReadFile("TORVANIX.PLY").find("Tester"), std::string::npos);
  }
}

}  // namespace
}  // namespace torvanix::test
