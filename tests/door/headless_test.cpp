// A call with no console: what the door would have shown the sysop reaches
// the system log besides TORVANIX.ERR, and a local game forced by a missing
// TORVANIX.cfg, with nobody at a console to play it, ends at once.
#include <string>

#include "door/door.h"
#include "drivers/console.h"
#include "drivers/systemlog.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

bool Logged(const std::string& text) {
  for (const std::string& line : SystemLog.Lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class HeadlessTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    WriteFile("DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS")));
  }
  // No console at all: the door's keyboard reads find nothing.
  static void GoHeadless() { Console = ConsoleState{}; }
};

TEST_F(HeadlessTest, AForcedLocalRunWithNoConsoleEndsAtOnceWithTheLogLine) {
  GoHeadless();
  EXPECT_EQ(RunDoor("DOOR.SYS"), 0);  // no TORVANIX.cfg
  EXPECT_NE(ReadFile("TORVANIX.ERR").find("Config file not found on 12-23-2026 at 12:00:00"),
            std::string::npos);
  EXPECT_TRUE(Logged("Config file not found on 12-23-2026"));
  EXPECT_FALSE(ScreenShows("Enter your name"));
  EXPECT_FALSE(HasFile("TORVANIX.PLY"));
}

TEST_F(HeadlessTest, LogLinesReachTheSystemLogOnlyWithoutAConsole) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "with a console");
    ResetDoor();
    if (headless) GoHeadless();
    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n");
    std::remove("TORVANIX.ERR");
    Play({{.Until = "Choice -=>", .Then = [this] { DropCarrier(); }}});
    EXPECT_EQ(RunDoor("DOOR.SYS"), 0);
    EXPECT_NE(ReadFile("TORVANIX.ERR").find("Mary Ann O'neil Dropped Carrier on "),
              std::string::npos);
    EXPECT_EQ(Logged("node 1: Mary Ann O'neil Dropped Carrier on 12-23-2026"), headless);
  }
}

}  // namespace
}  // namespace torvanix::test
