// Carrier loss at every point of a call ends it within a second of test
// time, through the goodbye: the log line, the caller saved. The title's
// holds, a spin's reel pauses (the spin still counts), a chat, the pager and
// the waits; and a send that the caller holds up for as long as the idle
// time-out counts as carrier loss.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "door/door.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/signals.h"
#include "drivers/testline.h"
#include "game/game.h"
#include "records/players.h"
#include "records/records.h"
#include "shell/errortrap.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string Caller = "Mary Ann O'neil";
const std::string MenuPrompt = "Choice -=>";
const std::string F7 = SpecialKey(ScanF7);

// A hang-up where no wait of the door marks the moment (inside a spin, or a
// hold that only sleeps): at the first hot-key poll at which the condition
// holds. Hot keys are polled at every print and every pass of a pause.
void (*ShellHotKeys)() = nullptr;
std::function<void()> AtEachPoll;

void PollThenLook() {
  ShellHotKeys();
  if (AtEachPoll) AtEachPoll();
}

class HangUpTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    WriteFile("DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS")));
    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n");
    AtEachPoll = nullptr;
  }
  void TearDown() override {
    AtEachPoll = nullptr;
    DoorTest::TearDown();
  }
  // The caller hangs up now: the line loses its carrier, or, for a call
  // with no line, the board sends its hang-up signal.
  void HangUp() {
    DroppedAt = ClockNow();
    if (BySignal) {
      HangUpSignalled = true;
    } else {
      DropCarrier();
    }
  }
  // Hangs up at the first hot-key poll at which `when` holds. Called from a
  // step, once the shell has set its hot keys.
  void HangUpWhen(std::function<bool()> when) {
    ShellHotKeys = Hooks.PollHotKeys;
    Hooks.PollHotKeys = PollThenLook;
    AtEachPoll = [this, when] {
      if (DroppedAt < 0 && when()) HangUp();
    };
  }
  static std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
  }
  // The call ended through the goodbye of a lost carrier, well within a
  // second of test time from the hang-up; the caller saved once the menu
  // had found their record (the title comes before it); and the error trap
  // off from the loss on, however deep the door noticed it.
  void ExpectEndedByTheHangUp(int code, bool callerFound = true) {
    EXPECT_EQ(code, 0);
    ASSERT_GE(DroppedAt, 0) << "the hang-up never came";
    EXPECT_LT(ClockNow() - DroppedAt, 1.0);
    EXPECT_NE(ReadFile("TORVANIX.ERR").find(Caller + " Dropped Carrier on "), std::string::npos);
    if (callerFound) {
      EXPECT_NE(ReadFile("TORVANIX.PLY").find(Caller), std::string::npos);
    }
    EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
    EXPECT_FALSE(ErrorTrapOn());
  }
  double DroppedAt = -1;
  bool BySignal = false;
};

// Each place a call can wait at, with the hang-up while it waits there.
TEST_F(HangUpTest, CarrierLostAtEachWaitEndsTheCallWithinASecond) {
  struct Case {
    const char* Name;
    std::string Keys;  // typed before the call: a space skips the title
    std::string Instructions;
    std::vector<Step> ToThePlace;  // the last step's place is where the caller hangs up
    bool CallerFound = true;       // the menu has read the caller's record
  };
  const Case cases[] = {
      {"the title's banner", "", "", {{.Until = "Present"}}, false},
      {"the title's credits", "", "", {{.Until = "The Harrowell BBS"}}, false},
      {"the menu's key wait", " ", "", {{.Until = MenuPrompt}}},
      {"the line wait under the instructions",
       " ",
       Lines(3),
       {{.Until = MenuPrompt, .Local = "I"}, {.Until = "to continue..."}}},
      {"the instructions' pager",
       " ",
       Lines(25),
       {{.Until = MenuPrompt, .Local = "I"}, {.Until = "to continue... or"}}},
      {"a chat", " ", "", {{.Until = MenuPrompt, .Local = F7}, {.Until = "<Chat Mode Engaged>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    std::remove("TORVANIX.ERR");
    std::remove("TORVANIX.PLY");
    WriteFile("TORVANIX.INS", c.Instructions);
    DroppedAt = -1;
    std::vector<Step> steps = c.ToThePlace;
    steps.back().Then = [this] { HangUp(); };
    Play(steps);
    ExpectEndedByTheHangUp(RunDoor("DOOR.SYS", c.Keys), c.CallerFound);
    EXPECT_EQ(StepsLeft(), 0u);
  }
}

// A caller gone before the title begins gets none of it: no star field to
// a dead line, no banner, no ten seconds of holds.
TEST_F(HangUpTest, CarrierLostBeforeTheTitleSkipsAllOfIt) {
  HangUp();
  ExpectEndedByTheHangUp(RunDoor("DOOR.SYS"), false);
  const std::string sent = TakeSent();
  EXPECT_EQ(CountOf(sent, "Harrowell Productions"), 0);
  EXPECT_LT(CountOf(sent, "\xfa") + CountOf(sent, "*"), 10);  // hardly a star went out
}

// The farewell under the instructions only sleeps, as the reels do.
TEST_F(HangUpTest, CarrierLostInTheFarewellHoldEndsTheCallWithinASecond) {
  WriteFile("TORVANIX.INS", "");
  Play({{.Until = MenuPrompt, .Local = "I", .Then = [this] {
           HangUpWhen([] { return ScreenShows("Watch for future Harrowell Releases"); });
         }}});
  ExpectEndedByTheHangUp(RunDoor("DOOR.SYS", " "));
}

// Mid-spin the remaining reel pauses go: the spin ends at once, its lines
// are paid, and the goodbye saves the dollars with them.
TEST_F(HangUpTest, CarrierLostMidSpinFinishesTheSpinAndSavesItsPays) {
  const std::string coinPrompt = "Of Coins To Insert";
  Play({{.Until = MenuPrompt, .Local = "B"},
        {.Until = "Select Machine To Use", .Local = "1"},
        {.Until = coinPrompt, .Local = "5", .Then = [this] {
           // Reel 1 runs 10 to 20 steps: at 5 left the spin is well under way.
           HangUpWhen([] { return Game.StepsLeft[1] > 0 && Game.StepsLeft[1] <= 5; });
         }}});
  ExpectEndedByTheHangUp(RunDoor("DOOR.SYS", " "));
  EXPECT_EQ(Game.StepsLeft, (std::array<int, 4>{0, 0, 0, 0}));  // the spin ran to its end
  double won = 0;
  for (double pay : Game.LinePays) won += pay;
  EXPECT_GT(won, 0);  // this spin pays, so the dollars below hold its pays
  // A new caller starts at $100 on the Dollar machine: 100 coins, 5 played.
  const int32_t dollars = static_cast<int32_t>(100 - 5 + won);
  EXPECT_EQ(CurrentPlayer.Score, dollars);
  CurrentPlayer = PlayerRecord{};
  FindPlayer();  // read back from the player file
  EXPECT_EQ(CurrentPlayer.Score, dollars);
}

// A remote call whose drop file names no port has no line to lose: the
// board's hang-up signal ends it within a second all the same, at a wait
// or mid-spin, through the goodbye of a lost carrier.
TEST_F(HangUpTest, HangUpSignalEndsACallWithNoPortWithinASecond) {
  std::string callinfo = ReadFile(FixturePath("dropfiles/callinfo-remote/CALLINFO.BBS"));
  callinfo.replace(callinfo.find("COM2\r\n"), 4, "");  // line 29, the port, left empty
  struct Place {
    const char* Name;
    std::vector<Step> Steps;
  };
  const Place places[] = {
      {"the menu's key wait", {{.Until = MenuPrompt, .Then = [this] { HangUp(); }}}},
      {"mid-spin",
       {{.Until = MenuPrompt, .Local = "B"},
        {.Until = "Select Machine To Use", .Local = "1"},
        {.Until = "Of Coins To Insert",
         .Local = "5",
         .Then =
             [this] {
               HangUpWhen([] { return Game.StepsLeft[1] > 0 && Game.StepsLeft[1] <= 5; });
             }}}},
  };
  struct NoPortCall {
    const char* DropFile;
    std::string Contents;
    const char* Name;
  };
  const NoPortCall calls[] = {
      {"DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-no-port/DOOR.SYS")), "Bob Jones"},
      {"CALLINFO.BBS", callinfo, "Bob Smith"},
  };
  for (const NoPortCall& call : calls) {
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(call.DropFile) + " at " + place.Name);
      ResetDoor();
      std::remove("TORVANIX.ERR");
      std::remove("TORVANIX.PLY");
      WriteFile(call.DropFile, call.Contents);
      DroppedAt = -1;
      BySignal = true;
      Play(place.Steps);
      EXPECT_EQ(RunDoor(call.DropFile, " "), 0);
      EXPECT_EQ(StepsLeft(), 0u);
      EXPECT_EQ(TestLine.OpenedPort, -1);  // no line was opened
      ASSERT_GE(DroppedAt, 0) << "the hang-up never came";
      EXPECT_LT(ClockNow() - DroppedAt, 1.0);
      EXPECT_NE(ReadFile("TORVANIX.ERR").find(std::string(call.Name) + " Dropped Carrier on "),
                std::string::npos);
      EXPECT_NE(ReadFile("TORVANIX.PLY").find(call.Name), std::string::npos);
      EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
    }
  }
}

// A send the caller holds up (XOFF and never XON, CTS kept low, a line that
// takes nothing) gives up after the idle time-out, which cannot fire while
// the send holds the door, and the call ends as for carrier loss.
TEST_F(HangUpTest, SendHeldForTheIdleTimeOutIsCarrierLoss) {
  struct Case {
    const char* Name;
    void (*Hold)();
  };
  const Case cases[] = {
      {"XOFF and never XON", [] { TestLineReceive(std::string(1, static_cast<char>(Xoff))); }},
      {"CTS kept low", [] { TestLine.Cts = false; }},
      {"a line that takes nothing", [] { TestLine.Stalled = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    std::remove("TORVANIX.ERR");
    WriteFile("TORVANIX.INS", Lines(3));
    double heldAt = -1;
    // The instructions are the next thing sent, and it sticks.
    Play({{.Until = MenuPrompt, .Local = "I", .Then = [&heldAt, &c] {
             heldAt = ClockNow();
             c.Hold();
           }}});
    EXPECT_EQ(RunDoor("DOOR.SYS", " "), 0);
    ASSERT_GE(heldAt, 0);
    EXPECT_GE(ClockNow() - heldAt, SendStallSeconds);
    EXPECT_LT(ClockNow() - heldAt, SendStallSeconds + 1);
    EXPECT_TRUE(Port.SendStalled);
    EXPECT_NE(ReadFile("TORVANIX.ERR").find(Caller + " Dropped Carrier on "), std::string::npos);
    EXPECT_FALSE(ScreenShows("You have not input anything"));  // not the idle time-out
    EXPECT_NE(ReadFile("TORVANIX.PLY").find(Caller), std::string::npos);
  }
}

}  // namespace
}  // namespace torvanix::test
