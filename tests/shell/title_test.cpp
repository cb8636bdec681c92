// The title screen (stars, banner, credits, cut short by a space) and the
// instructions paged from TORVANIX.INS.
#include "shell/title.h"

#include <cmath>
#include <vector>

#include "door/door.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/screen.h"
#include "shell/errortrap.h"
#include "shell/shell.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"
#include "tests/harness/screens.h"

namespace torvanix::test {
namespace {

class TitleTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Prepare();
  }
  void Prepare() {
    Config.BbsName = "THE LAIR";
    Hooks.ErrorTrap = ErrorTrap;
    Shell.TrapEnabled = true;
    ConnectCaller();
    Call.CallEndTime = ClockNow() + 3600;
  }
  static std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
  }
};

TEST_F(TitleTest, FullTitleHoldsBannerAndCreditsFiveSecondsEach) {
  TypeLocal("x");  // any key but a space is taken and ignored
  const double start = ClockNow();
  ScreenMemory banner;
  std::string sent;
  double creditsAt = 0;
  Play({{.Until = "Present",
         .Then =
             [&] {
               banner = Screen;
               sent = TakeSent();
               EXPECT_TRUE(CallerSeesTheScreen(sent));
             }},
        {.Until = "The Harrowell BBS", .Then = [&creditsAt] { creditsAt = ClockNow(); }}});
  ShowTitle();
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_NEAR(creditsAt - start, 5, 0.1);
  EXPECT_NEAR(ClockNow() - start, 10, 0.1);
  EXPECT_SCREEN(banner, "title-banner");
  EXPECT_SCREEN(Screen, "title-credits");
  sent += TakeSent();
  const size_t bannerTop = sent.find(std::string(39, '*'));
  ASSERT_NE(bannerTop, std::string::npos);
  EXPECT_EQ(CountOf(sent.substr(0, bannerTop), "H"),
            1 + 150 + 1);  // the clear, the stars, the banner's place
  EXPECT_EQ(CountOf(sent, E + "[1;37;44m THE LAIR "), 1);
  EXPECT_EQ(CountOf(sent, E + "[1;5;36;40mTorvanix" + E + "[0;1;36;40m"), 1);
  EXPECT_FALSE(Screen.CursorVisible);
  EXPECT_TRUE(Console.Keys.empty());
}

TEST_F(TitleTest, SpaceEndsTheTitleAtOnce) {
  TypeLocal(" ");
  const double start = ClockNow();
  ShowTitle();
  EXPECT_LT(ClockNow() - start, 0.1);
  const std::string sent = TakeSent();
  EXPECT_EQ(CountOf(sent, "Harrowell Productions"), 0);
  EXPECT_EQ(CountOf(sent, "The Harrowell BBS"), 0);
}

// The sleeps the title's holds ask for, each passed on to the script.
std::vector<double> HoldSleeps;
void (*ScriptedSleep)(double) = nullptr;

void RecordHoldSleep(double seconds) {
  HoldSleeps.push_back(std::round(seconds * 100) / 100);
  ScriptedSleep(seconds);
}

// A hold sleeps to its end, or until a key wakes it and then for what is
// left of it, not in short passes.
TEST_F(TitleTest, AHoldSleepsToItsEnd) {
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<double> Asked;  // the banner's hold, then the credits'
  };
  const Case cases[] = {
      {"nothing typed", {}, {5, 5}},
      {"the caller types a key", {{.Caller = "x", .After = 2}}, {5, 3, 5}},
      {"the sysop types a key", {{.Local = "x", .After = 1.5}}, {5, 3.5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Prepare();
    Play(c.Steps);
    ScriptedSleep = Clock.TestWaitHook;
    Clock.TestWaitHook = RecordHoldSleep;
    HoldSleeps.clear();
    const double start = ClockNow();
    ShowTitle();
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_EQ(HoldSleeps, c.Asked);
    EXPECT_NEAR(ClockNow() - start, 10, 0.05);
  }
}

// Each answer is typed at the prompt under the page whose last line it names.
TEST_F(TitleTest, InstructionsArePagedTwentyLinesAtATime) {
  struct Case {
    int FileLines;
    std::vector<Step> Answers;
    int PagePrompts;
    int EnterPrompts;
    int LinesShown;
  };
  const Case cases[] = {
      {0, {}, 0, 0, 0},
      {3, {{.Until = "line 3", .Local = "\r"}}, 0, 1, 3},
      {20, {{.Until = "line 20", .Local = "\r"}}, 1, 0, 20},
      {25, {{.Until = "line 20", .Local = "\r"}, {.Until = "line 25", .Local = "\r"}}, 1, 1, 25},
      {45,
       {{.Until = "line 20", .Local = "\r"},
        {.Until = "line 40", .Local = "\r"},
        {.Until = "line 45", .Local = "\r"}},
       2,
       1,
       45},
      {45, {{.Until = "line 20", .Local = "e\r"}}, 1, 0, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.FileLines) + " lines");
    ResetDoor();
    Prepare();
    WriteFile("torvanix.ins", Lines(c.FileLines));
    Play(c.Answers);
    ShowInstructions();
    EXPECT_EQ(StepsLeft(), 0u);
    const std::string sent = TakeSent();
    EXPECT_EQ(CountOf(sent, " to continue... or"), c.PagePrompts);
    EXPECT_EQ(CountOf(sent, "Press " + E + "[1;32;40m[" + E + "[1;33;40mEnter"), c.EnterPrompts);
    EXPECT_EQ(CountOf(sent, "line "), c.LinesShown);
    EXPECT_EQ(CountOf(sent, " Watch for future Harrowell Releases "), 1);
    EXPECT_TRUE(Console.Keys.empty());
  }
}

// A full page: twenty lines in the file's colour, then the ENTER-or-E prompt.
TEST_F(TitleTest, FullPageOfInstructions) {
  WriteFile("TORVANIX.INS", Lines(25));
  ScreenMemory page;
  Play({{.Until = "line 20", .Local = "e\r", .Then = [&page] { page = Screen; }}});
  ShowInstructions();
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_SCREEN(page, "title-instructions-page");
}

TEST_F(TitleTest, FarewellIsCentredAndHeldFiveSeconds) {
  WriteFile("TORVANIX.INS", "");
  const double start = ClockNow();
  ShowInstructions();
  EXPECT_NEAR(ClockNow() - start, 5, 0.1);
  EXPECT_SCREEN(Screen, "title-farewell");
}

TEST_F(TitleTest, MissingInstructionsGoToTheErrorTrap) {
  EXPECT_EQ(ExitCodeOf(ShowInstructions), 0);
  EXPECT_EQ(CountOf(ReadFile("TORVANIX.ERR"), "Torvanix ERROR 53 at line 20 on 12-23-2026"), 1);
}

}  // namespace
}  // namespace torvanix::test
