// The error trap (fatal errors logged and the door closed, device errors
// retried) and the sysop's F10, which sends the caller back at once.
#include "shell/errortrap.h"

#include <cerrno>

#include "door/door.h"
#include "door/flow.h"
#include "door/waits.h"
#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/testline.h"
#include "shell/shell.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

class ErrorTrapTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Config.BbsName = "THE LAIR";
    Hooks.ErrorTrap = ErrorTrap;
    Shell.TrapEnabled = true;
    ConnectCaller();
  }
  // Runs a step that fails `failures` times with `code`; the exit code when
  // the door closed, -1 when the step went through.
  int RunFailing(int code, int failures, int& tries) {
    tries = 0;
    return ExitCodeOf([&] {
      Guarded(7, [&] {
        if (++tries <= failures) RaiseRunTimeError(code);
      });
    });
  }
};

TEST_F(ErrorTrapTest, FatalErrorIsLoggedAndClosesTheDoorLocally) {
  int tries = 0;
  EXPECT_EQ(RunFailing(53, 1, tries), 0);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(ReadFile("TORVANIX.ERR"), "Torvanix ERROR 53 at line 7 on 12-23-2026 at 12:00:00\r\n");
  EXPECT_TRUE(ScreenShows("Error  53 in line  7"));
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door . . ."));
  EXPECT_EQ(TakeSent(), "");     // nothing more reaches the caller
  EXPECT_TRUE(TestLine.Closed);  // the line is released all the same
  EXPECT_FALSE(Shell.TrapEnabled);
}

// An error from a failed call logs the same line with the file and the
// system's reason after it; the screen shows the design's line alone.
TEST_F(ErrorTrapTest, TheCauseOfAFailedCallFollowsTheLoggedLine) {
  EXPECT_EQ(ExitCodeOf([] { Guarded(7, [] { RaiseSystemError(ENOSPC, "TORVANIX.PLY"); }); }), 0);
  EXPECT_EQ(ReadFile("TORVANIX.ERR"),
            "Torvanix ERROR 61 at line 7 on 12-23-2026 at 12:00:00"
            " (TORVANIX.PLY: No space left on device)\r\n");
  EXPECT_TRUE(ScreenShows("Error  61 in line  7"));
  EXPECT_FALSE(ScreenShows("No space left"));
}

TEST_F(ErrorTrapTest, DeviceErrorsAreRetriedNineTimesInACall) {
  int tries = 0;
  EXPECT_EQ(RunFailing(57, 4, tries), -1);
  EXPECT_EQ(tries, 5);
  EXPECT_TRUE(ScreenShows("Device Error Correction Attempt # 4"));
  EXPECT_FALSE(Output.LocalOnly);  // sending to the caller again after each retry
  EXPECT_FALSE(HasFile("TORVANIX.ERR"));
  EXPECT_EQ(RunFailing(69, 5, tries), -1);  // nine retries so far
  EXPECT_EQ(RunFailing(57, 1, tries), 0);   // the tenth is fatal
  EXPECT_TRUE(ScreenShows("I/O Error In Comm Port"));
  EXPECT_EQ(ReadFile("TORVANIX.ERR"), "Torvanix ERROR 57 at line 7 on 12-23-2026 at 12:00:00\r\n");
}

TEST_F(ErrorTrapTest, ErrorAfterTheTrapIsOffEndsAtOnce) {
  Shell.TrapEnabled = false;
  int tries = 0;
  EXPECT_EQ(RunFailing(53, 1, tries), 0);
  EXPECT_FALSE(HasFile("TORVANIX.ERR"));
  EXPECT_TRUE(TestLine.Closed);
}

TEST_F(ErrorTrapTest, F10SendsTheCallerBackWithoutTheGoodbye) {
  Shell.ReturnArmed = true;
  Hooks.PollHotKeys = PollHotKeys;
  Call.CallEndTime = 1e9;
  ConsoleTypeKeys(std::string("\0D", 2) + "x");
  EXPECT_EQ(ExitCodeOf(WaitForKey), 0);
  const std::string sent = TakeSent();
  EXPECT_TRUE(CallerSeesTheScreen(sent));
  EXPECT_EQ(CountOf(sent, E + "[1;33;40m              Sysop " + E +
                              "[1;31;40mhas requested that you " + E + "[1;37;40mreturn " + E +
                              "[1;31;40mto " + E + "[1;33;40mTHE LAIR . . ."),
            1);
  EXPECT_EQ(CountOf(sent, "Closing the "), 1);
  EXPECT_EQ(sent.substr(sent.size() - 15), E + "[5;l" + E + "[1;37;40m");
  EXPECT_FALSE(ScreenShows("You leave today"));
  EXPECT_EQ(Console.Keys.size(), 1u);  // the x is never read
}

TEST_F(ErrorTrapTest, TheTrapIsFreeAgainAfterItsPrintsLeaveByAJump) {
  // F7 is pressed while the trap shows a device error; the sysop ends the
  // chat, and at its pause the caller idles until the time-out ends the
  // call, which jumps out of the trap's print to the goodbye.
  Shell.ChatArmed = true;
  Hooks.PollHotKeys = PollHotKeys;
  Call.CallEndTime = 1e9;
  TypeLocal(SpecialKey(ScanF7));
  Play({{.Until = "<Chat Mode Engaged>", .Local = "\x1b"}});
  bool jumped = false;
  try {
    Guarded(7, [] { RaiseRunTimeError(ErrorCode::DeviceIo); });
  } catch (const GoodbyeJump&) {
    jumped = true;
  }
  ASSERT_TRUE(jumped);
  EXPECT_TRUE(ScreenShows("You have not input anything in 3 minutes!!"));
  EXPECT_FALSE(Shell.TrapRunning);
  EXPECT_FALSE(Shell.HotKeyRunning);
  EXPECT_FALSE(Output.LocalOnly);
  // The next fatal error is logged, as every error is while the trap is on.
  int tries = 0;
  EXPECT_EQ(RunFailing(53, 1, tries), 0);
  EXPECT_NE(ReadFile("TORVANIX.ERR").find("Torvanix ERROR 53 at line 7"), std::string::npos);
}

}  // namespace
}  // namespace torvanix::test
