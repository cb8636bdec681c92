// The caller's keys as today's terminals send them: Enter as CR, CR LF,
// CR NUL or LF, a burst split at its Enter with the rest answering the next
// prompt, arrow and function keys as escape sequences that no prompt takes.
#include "door/callerkeys.h"

#include <array>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "drivers/testline.h"
#include "game/game.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

enum class PromptKind { Line, Key };

struct Case {
  const char* Name;
  std::vector<std::string> Reads;  // each arrives at a wait of its own
  std::vector<PromptKind> Prompts;
  std::vector<std::string> Answers;
};

const Case Cases[] = {
    {"CR", {"abc\r"}, {PromptKind::Line}, {"abc"}},
    {"CR LF", {"abc\r\n"}, {PromptKind::Line}, {"abc"}},
    {"CR NUL", {std::string("abc\r\0", 5)}, {PromptKind::Line}, {"abc"}},
    {"lone LF", {"abc\n"}, {PromptKind::Line}, {"abc"}},
    {"LF of a CR LF in the next read",
     {"abc\r", "\n", "def\r"},
     {PromptKind::Line, PromptKind::Line},
     {"abc", "def"}},
    {"two LFs are two Enters", {"\n\n"}, {PromptKind::Line, PromptKind::Line}, {"", ""}},
    {"y and CR in one read at a line prompt", {"y\r"}, {PromptKind::Line}, {"y"}},
    {"y, CR LF and q in one read", {"y\r\nq"}, {PromptKind::Line, PromptKind::Key}, {"y", "Q"}},
    {"a three-line paste at three prompts",
     {"one\r\ntwo\r\nthree\r\n"},
     {PromptKind::Line, PromptKind::Line, PromptKind::Line},
     {"one", "two", "three"}},
    {"y and CR at a key prompt take the Enter along",
     {"y\r", "n"},
     {PromptKind::Key, PromptKind::Key},
     {"Y", "N"}},
    {"a key and CR LF, then a line",
     {"b\r\nhi\r"},
     {PromptKind::Key, PromptKind::Line},
     {"B", "hi"}},
    {"arrow keys are no keys", {"\x1b[A\x1b[D", "x"}, {PromptKind::Key}, {"X"}},
    {"function keys with parameters", {"\x1b[15~\x1b[1;5P\x1bOP", "x"}, {PromptKind::Key}, {"X"}},
    {"an arrow in a line", {"ab\x1b[Dc\r"}, {PromptKind::Line}, {"abc"}},
    {"a sequence split over two reads", {"\x1b[", "1;5A", "q"}, {PromptKind::Key}, {"Q"}},
    {"ESC split from its bracket", {"\x1b", "[B", "q"}, {PromptKind::Key}, {"Q"}},
    {"a lone ESC is ESC", {"\x1b"}, {PromptKind::Key}, {"\x1b"}},
    {"ESC and a letter are ESC, then the letter",
     {"\x1bq"},
     {PromptKind::Key, PromptKind::Key},
     {"\x1b", "Q"}},
};

class CallerKeysTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Connect();
  }
  void Connect() {
    ConnectCaller();
    Call.CallEndTime = ClockNow() + 3600;
  }
  // Each read a step of its own, a tenth of a second after the one before.
  void PlayReads(const std::vector<std::string>& reads) {
    std::vector<Step> steps;
    for (size_t i = 0; i < reads.size(); ++i) {
      steps.push_back({.Caller = reads[i], .After = i == 0 ? 0 : 0.1});
    }
    Play(std::move(steps));
  }
};

TEST_F(CallerKeysTest, EveryWayTheCallersKeysArrive) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Connect();
    PlayReads(c.Reads);
    for (size_t i = 0; i < c.Prompts.size(); ++i) {
      c.Prompts[i] == PromptKind::Line ? InputLine() : WaitForKey();
      EXPECT_EQ(Prompt.InputText, c.Answers[i]) << "prompt " << i + 1;
    }
    EXPECT_EQ(StepsLeft(), 0u);
  }
}

// A line prompt still drops what the caller typed before it, unless an
// Enter came before those bytes.
TEST_F(CallerKeysTest, StrayBytesBeforeALinePromptAreDroppedHeldOnesKept) {
  SendCaller("stray");
  Play({{.Caller = "ok\r", .After = 0.1}});
  InputLine();
  EXPECT_EQ(Prompt.InputText, "ok");

  SendCaller("x\rkept\r");
  WaitForKey();
  EXPECT_EQ(Prompt.InputText, "X");
  InputLine();
  EXPECT_EQ(Prompt.InputText, "kept");
}

TEST_F(CallerKeysTest, TheEchoHoldsTheTextWithoutTheEnterOrTheSequence) {
  Play({{.Caller = "ab\x1b[Cc\r\n"}});
  InputLine();
  const std::string sent = TakeSent();
  EXPECT_NE(sent.find("ab"), std::string::npos);
  EXPECT_EQ(sent.find("[C"), std::string::npos);  // the arrow never comes back as text
}

// A whole remote call: arrow keys at the menu and on the game screen do
// nothing, not even a redraw; the letters A, B and C of their sequences
// never nudge a wheel.
TEST_F(CallerKeysTest, ArrowKeysAtTheMenuAndInTheGameDoNothing) {
  WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n");
  WriteFile("TORVANIX.INS", "How to play\r\n");
  WriteFile("DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS")));
  int menus = 0;
  std::array<int, 4> wheels{};
  Play({
      {.Until = "Choice -=>",
       .Caller = "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA",
       .Then = [&] { menus = CountOf(TestLine.Sent, "Choice -=> "); }},
      {.Caller = "B",
       .After = 2,
       .Then = [&] { EXPECT_EQ(CountOf(TestLine.Sent, "Choice -=> "), menus); }},
      {.Until = "Select Machine", .Caller = "1"},
      {.Until = "Of Coins To Insert",
       .Caller = "\x1b[A\x1b[B\x1b[C",
       .Then = [&] { wheels = Game.Positions; }},
      {.Caller = "Q", .After = 2, .Then = [&] { EXPECT_EQ(Game.Positions, wheels); }},
      {.Until = "play again", .Caller = "n\r"},
  });
  EXPECT_EQ(RunDoor("DOOR.SYS"), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
}

}  // namespace
}  // namespace torvanix::test
