// Leaving the game: the goodbye sequence and the play-again question, which
// brings the caller back to the menu as often as they like in constant stack.
#include <cstdint>

#include "door/door.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/screen.h"
#include "shell/shell.h"
#include "tests/testbed.h"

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
    Answers.clear();
    NextAnswer = 0;
    MenuSeen = false;
    Deepest = Shallowest = 0;
    Idle.TestHook = AnswerEachWait;
    WriteFile("TORVANIX.cfg", "BBSNAME=The Lair\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n");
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

}  // namespace
}  // namespace torvanix::test
