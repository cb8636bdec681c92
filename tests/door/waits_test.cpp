// The waits for the caller: line editing and type-ahead, key reads, the time
// warning and limit, the idle warning and time-out, the minutes-left field
// and the paged line end, all on the test clock.
#include <cmath>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/endcall.h"
#include "door/flow.h"
#include "door/input.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/testline.h"
#include "shell/leave.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

// True when the work left for the goodbye.
template <typename Work>
bool JumpsToGoodbye(Work work) {
  try {
    work();
  } catch (const GoodbyeJump&) {
    return true;
  }
  return false;
}

class WaitsTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Call.LocalRun = true;
    Call.CallEndTime = ClockNow() + 60 * 60;
  }
  std::string Line(const std::string& keys) {
    TypeLocal(keys);
    InputLine();
    return Prompt.InputText;
  }
};

TEST_F(WaitsTest, LineEditing) {
  struct Case {
    const char* Name;
    std::string Keys;
    std::string Result;
    std::string Shown;  // row 1 after the prompt's blank
  };
  const Case cases[] = {
      {"backspace", "abc\bd\r", "abd", "abd"},
      {"bell erases too", "abc\ad\r", "abd", "abd"},
      {"backspace on an empty line", "\b\bx\r", "x", "x"},
      {"delete is no erase key", "ab\x7f\r", "ab\x7f", "ab\x7f"},
      {"two blanks become one", "a  b\r", "a b", "a b"},
      {"leading blanks trimmed", "   a\r", "a", " a"},
      {"special keys are ignored", std::string("a\0H", 3) + "b\r", "ab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Call.LocalRun = true;
    Call.CallEndTime = ClockNow() + 3600;
    EXPECT_EQ(Line(c.Keys), c.Result);
    EXPECT_EQ(ScreenText(1, 2, static_cast<int>(c.Shown.size()) + 1), c.Shown + " ");
  }
}

TEST_F(WaitsTest, TypeAheadAnswersTheNextLines) {
  EXPECT_EQ(Line("y;1;5\r"), "y");
  EXPECT_EQ(Prompt.TypeAhead, "1\r5\r");
  EXPECT_EQ(Line(""), "1");
  EXPECT_EQ(Line(""), "5");
  EXPECT_EQ(Prompt.TypeAhead, "");
  EXPECT_EQ(ScreenText(3, 1, 3), " 1 ");  // echoed as if typed, after the prompt's blank
}

// A burst without an Enter is one key, echoed whole; one with an Enter is
// split at it (the caller's keys tests hold every form of that).
TEST_F(WaitsTest, CallerBurstIsOneKey) {
  ConnectCaller();
  Play({{.Caller = "hello"}, {.Caller = "\r", .After = 1}});
  InputLine();
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(Prompt.InputText, "hello");
  EXPECT_EQ(CountOf(TakeSent(), "hello"), 1);
}

TEST_F(WaitsTest, BytesSentBeforeThePromptAreThrownAway) {
  ConnectCaller();
  SendCaller("stale");
  Play({{.Caller = "ok", .After = 1}, {.Caller = "\r", .After = 1}});
  InputLine();
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(Prompt.InputText, "ok");
}

TEST_F(WaitsTest, LineOf253CharactersEndsWithCr) {
  const std::string full(253, 'x');
  EXPECT_EQ(Line(full + "yz"), full + "\r");
  EXPECT_EQ(Console.Keys.size(), 1u);  // "z" is left for the next read
}

TEST_F(WaitsTest, WaitForKeyUpperCasesAndTheCallerWinsAPass) {
  ConnectCaller();
  SendCaller("a");
  TypeLocal("b");
  WaitForKey();
  EXPECT_EQ(Prompt.InputText, "A");
  WaitForKey();
  EXPECT_EQ(Prompt.InputText, "B");
  TypeLocal(std::string("\0h", 2));
  WaitForKey();
  EXPECT_EQ(Prompt.InputText, std::string("\0H", 2));
}

TEST_F(WaitsTest, TimeWarningBeforeLinePromptsOnly) {
  ConnectCaller();
  Call.CallEndTime = ClockNow() + 150;  // 2 minutes 30 seconds
  ShowMinutesLeft(Call.CallEndTime);
  EXPECT_EQ(Time.ShownMinutes, " 2");
  Output.TextBuffer = "Name?";
  TypeLocal("x\r");
  InputLine();
  EXPECT_EQ(CountOf(TakeSent(), E + "[1;37;41m <2 min> " + E + "[1;37;40mName? "), 1);
  TypeLocal("k");
  WaitForKey();
  EXPECT_EQ(CountOf(TakeSent(), "min>"), 0);
}

TEST_F(WaitsTest, TimeLimitEndsTheCallFromAnyWait) {
  Call.CallEndTime = ClockNow() - 10;
  EXPECT_TRUE(JumpsToGoodbye([] { WaitForKey(); }));
  EXPECT_TRUE(CallIsOver());
  EXPECT_TRUE(ScreenShows(">< Time Limit Exceeded ><"));
  ResetDoor();
  Call.LocalRun = true;
  Call.CallEndTime = ClockNow() - 10;
  EXPECT_TRUE(JumpsToGoodbye([] { InputLine(); }));
}

TEST_F(WaitsTest, TimeLimitAcrossMidnight) {
  ClockUseTest(2026, 12, 31, 86340);  // 23:59:00
  Play({});  // a fresh clock waits without the harness until given a script
  Call.CallEndTime = ClockNow() + 120;
  EXPECT_TRUE(JumpsToGoodbye([] { WaitForKey(); }));
  EXPECT_TRUE(ScreenShows(">< Time Limit Exceeded ><"));
  EXPECT_NEAR(ClockNow(), 86461, 1.0);
  EXPECT_EQ(ClockDate(), "01-01-2027");
}

TEST_F(WaitsTest, IdleCallerIsWarnedOnceThenSentBack) {
  Play({{.Local = "k", .After = 121}});
  WaitForKey();
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(Prompt.InputText, "K");
  EXPECT_TRUE(ScreenShows("You have 1 minute to enter a command"));
  EXPECT_TRUE(Time.Idle.Warned);
  ScreenReset();
  // The next wait gives no second warning, and sends the caller back after
  // a little under three minutes.
  const double second = ClockNow();
  EXPECT_TRUE(JumpsToGoodbye([] { WaitForKey(); }));
  EXPECT_FALSE(ScreenShows("You have 1 minute"));
  EXPECT_TRUE(ScreenShows("You have not input anything in 3 minutes!!"));
  EXPECT_TRUE(ScreenShows("You are now being returned to the BBS."));
  EXPECT_GT(ClockNow() - second, 179);
  EXPECT_LT(ClockNow() - second, 181);
  EXPECT_TRUE(CallIsOver());
}

TEST_F(WaitsTest, EnterClearsTheIdleWarning) {
  Time.Idle.Warned = true;
  Line("x\r");
  EXPECT_FALSE(Time.Idle.Warned);
}

TEST_F(WaitsTest, IdleTimeOutAcrossMidnight) {
  ClockUseTest(2026, 12, 31, 86390);
  Play({});
  Call.CallEndTime = ClockNow() + 3600;
  EXPECT_TRUE(JumpsToGoodbye([] { WaitForKey(); }));
  EXPECT_NEAR(ClockNow(), 86390 + 180, 1.5);
}

TEST_F(WaitsTest, MinutesLeftField) {
  struct Case {
    double Left;
    const char* Shown;
    bool WarningDue;
  };
  const Case cases[] = {{130.5, " 2", 1}, {30, " 0", 1},  {-30, "-1", 1}, {600, " 10", 0},
                        {599, " 9", 0},   {240, " 4", 0}, {239, " 3", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Left);
    Time.TimeWarningDue = false;
    ScreenMoveCursor(5, 5);
    ShowMinutesLeft(ClockNow() + c.Left);
    EXPECT_EQ(Time.ShownMinutes, c.Shown);
    EXPECT_EQ(ScreenText(24, 76, 4), (c.Shown + std::string("    ")).substr(0, 4));
    EXPECT_EQ(ScreenAttrAt(24, 76), 79);
    EXPECT_EQ(Time.TimeWarningDue, c.WarningDue);
    EXPECT_EQ(Screen.CursorRow, 5);
    EXPECT_EQ(Screen.CursorColumn, 5);
  }
}

TEST_F(WaitsTest, MinutesFieldIsDrawnOnlyWhenItChanges) {
  ShowMinutesLeft(ClockNow() + 301);
  ScreenWrite(24, 76, "xxxx", 7);
  ShowMinutesLeft(ClockNow() + 300);  // still 5 minutes: nothing drawn
  EXPECT_EQ(ScreenText(24, 76, 4), "xxxx");
}

TEST_F(WaitsTest, PagedNewLinePausesEvery23Lines) {
  ConnectCaller();
  TypeLocal("\r");
  for (int i = 0; i < 22; ++i) PagedNewLine();
  EXPECT_EQ(CountOf(TakeSent(), "to continue..."), 0);
  EXPECT_EQ(Output.LineCount, 22);
  PagedNewLine();
  EXPECT_EQ(CountOf(TakeSent(), "to continue..."), 1);
  EXPECT_EQ(Output.LineCount, 0);
  EXPECT_TRUE(Console.Keys.empty());  // the Enter was taken by the pause
}

TEST_F(WaitsTest, WaitsWhileTheCallIsEnding) {
  EndCallFor(CallEnd::Inactive);
  Call.InGoodbye = true;
  Prompt.InputText = "old";
  WaitForKey();
  EXPECT_EQ(Prompt.InputText, "");
  InputLine();
  EXPECT_EQ(Prompt.InputText, "");
  Call.InGoodbye = false;
  EXPECT_TRUE(JumpsToGoodbye([] { WaitForKey(); }));
  EXPECT_TRUE(JumpsToGoodbye([] { InputLine(); }));
}

TEST_F(WaitsTest, CarrierLossEndsTheCall) {
  ConnectCaller();
  Config.BbsName = "MY BOARD!";
  Call.Lines[2] = "Ann Lee";
  DropCarrier();
  EXPECT_TRUE(JumpsToGoodbye([] { WaitForKey(); }));
  EXPECT_FALSE(CallerOnLine());
  EXPECT_TRUE(TestLine.Closed);
  EXPECT_EQ(ScreenText(13, 21, 42), " Carrier Dropped - Returning to MY BOARD! ");
  EXPECT_EQ(ScreenAttrAt(13, 21), 79);
  EXPECT_EQ(ReadFile("TORVANIX.ERR"), "Ann Lee Dropped Carrier on 12-23-2026 at 12:00:00\r\n");
}

// What each sleep of a wait asked for, with the minutes the field showed
// when the door went to sleep; the test clock moves on by what was asked.
struct Sleep {
  double Asked;
  std::string Shown;
};

std::vector<Sleep> Sleeps;

void RecordSleep(double seconds) {
  Sleeps.push_back({seconds, Time.ShownMinutes});
  ClockAdvance(seconds);
}

std::vector<double> AskedTimes() {
  std::vector<double> asked;
  for (const Sleep& sleep : Sleeps) asked.push_back(std::round(sleep.Asked * 100) / 100);
  return asked;
}

// A wait that finds nothing sleeps straight to the next moment a check of
// its pass has work: the minutes field stepping down, the idle warning and
// time-out, the time limit, a lone ESC turning into the ESC key. Nothing
// due, no wake-up.
TEST_F(WaitsTest, AWaitSleepsUntilItsNextCheckIsDue) {
  struct Case {
    const char* Name;
    double Left;         // seconds to the end of the caller's time
    std::string Caller;  // what the caller sent before the wait
    bool Line;           // InputLine, else WaitForKey
    std::vector<double> Asked;
    std::vector<std::string> Shown;  // the minutes field at each sleep
    std::string Key;                 // the answer; "" when the call ends
  };
  const Case cases[] = {
      // Minute steps at 30, 90 and 150 s; the warning at 120, the time-out
      // at 180 (each one hundredth after its time, as "now > due" reads it).
      {"idle at a key prompt",
       3630,
       "",
       false,
       {30.01, 60, 30, 30, 30},
       {" 60", " 59", " 58", " 58", " 57"},
       ""},
      {"idle at a line prompt",
       3630,
       "",
       true,
       {30.01, 60, 30, 30, 30},
       {" 60", " 59", " 58", " 58", " 57"},
       ""},
      {"the time runs out", 95.5, "", false, {35.51, 60}, {" 1", " 0"}, ""},
      {"a lone ESC", 3630, E, false, {0.26}, {" 60"}, E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    if (!c.Caller.empty()) ConnectCaller();
    Call.LocalRun = c.Caller.empty();
    Call.CallEndTime = ClockNow() + c.Left;
    SendCaller(c.Caller);
    Sleeps.clear();
    Clock.TestWaitHook = RecordSleep;
    if (c.Line) {
      JumpsToGoodbye([] { InputLine(); });
    } else {
      JumpsToGoodbye([] { WaitForKey(); });
    }
    EXPECT_EQ(AskedTimes(), c.Asked);
    std::vector<std::string> shown;
    for (const Sleep& sleep : Sleeps) shown.push_back(sleep.Shown);
    EXPECT_EQ(shown, c.Shown);
    EXPECT_EQ(Prompt.InputText, c.Key);
  }
}

// A key that comes while the door sleeps is answered when it comes, not at
// the end of the sleep.
TEST_F(WaitsTest, AKeyInTheMiddleOfASleepIsAnsweredAtOnce) {
  struct Case {
    const char* Name;
    Step Key;
    bool Line;
    const char* Answer;
  };
  const Case cases[] = {
      {"a local key at a key prompt", {.Local = "k", .After = 7.5}, false, "K"},
      {"a caller's key at a key prompt", {.Caller = "k", .After = 7.5}, false, "K"},
      {"a caller's line", {.Caller = "k\r", .After = 7.5}, true, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    ConnectCaller();
    Call.CallEndTime = ClockNow() + 3630;
    const double start = ClockNow();
    Play({c.Key});
    if (c.Line) {
      InputLine();
    } else {
      WaitForKey();
    }
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_EQ(Prompt.InputText, c.Answer);
    EXPECT_NEAR(ClockNow() - start, 7.5, 0.005);
  }
}

}  // namespace
}  // namespace torvanix::test
