// The end of a sysop's chat: the caller's one Enter after it brings back the
// screen the chat covered, on the console and on the caller's terminal
// alike, and the wait the chat broke into goes on as it would have; nothing
// the chat echoed stays behind as a glyph.
#include <string>

#include "drivers/console.h"
#include "drivers/screen.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string MenuPrompt = "Choice -=>";

// Rows 1 to 23, characters and colours.
std::string SharedRows(const ScreenMemory& screen) {
  std::string rows;
  for (int row = 0; row < 23; ++row) {
    for (const ScreenCell& cell : screen.Cells[row]) {
      rows += static_cast<char>(cell.Char);
      rows += static_cast<char>(cell.Attr);
    }
  }
  return rows;
}

// Control bytes stored on rows 1 to 23: what an echoed CR or LF would leave.
int ControlCells(const ScreenMemory& screen) {
  int count = 0;
  for (int row = 0; row < 23; ++row) {
    for (const ScreenCell& cell : screen.Cells[row]) count += cell.Char < 0x20 && cell.Char != 0;
  }
  return count;
}

class ChatEndTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    WriteFile("DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS")));
    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n");
  }
};

TEST_F(ChatEndTest, OneEnterBringsBackTheScreenTheChatCovered) {
  ScreenMemory menu;
  int menuControls = 0;
  std::string sent;
  const auto take = [&] { sent += TakeSent(); };
  Play({{.Until = MenuPrompt,
         .Local = SpecialKey(ScanF7),
         .Then =
             [&] {
               menu = Screen;
               menuControls = ControlCells(Screen);
             }},
        {.Until = "<Chat Mode Engaged>", .Caller = "hello sysop\r", .After = 0.01},
        {.Local = "hi there\r", .After = 0.01},
        {.Local = "\x1b", .After = 0.01},
        {.Until = "to continue...", .Caller = "\r", .After = 0.01},
        {.After = 0.5,
         .Then =
             [&] {
               EXPECT_EQ(SharedRows(Screen), SharedRows(menu)) << ScreenDump();
               EXPECT_EQ(ControlCells(Screen), menuControls);
               take();
               EXPECT_TRUE(CallerSeesTheScreen(sent));
             }},
        {.Caller = "Q", .After = 0.01}});
  EXPECT_EQ(RunDoor("DOOR.SYS", " "), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_TRUE(ScreenShows("You leave today with $"));  // the menu took the Q at once
}

}  // namespace
}  // namespace torvanix::test
