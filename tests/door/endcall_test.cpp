// The end of a remote call: the carrier check with its message, log line and
// closed port, the error log kept in order (or in the system log, with why,
// when it cannot be written), the closing messages and the last bytes the
// caller gets after the port is closed.
#include <filesystem>
#include <string>

#include "door/door.h"
#include "door/endcall.h"
#include "door/output.h"
#include "drivers/clock.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/systemlog.h"
#include "drivers/testline.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

// Expected ahead of each closing line and of the last text an ANSI caller gets; a mono caller's
// bytes go without it.
const std::string White = E + "[1;37;40m";

// Each test starts with Ann Lee connected; a test that calls ResetDoor sets the name and connects
// again before it goes on.
class RemoteEndCallTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Call.Lines[2] = "Ann Lee";
    ConnectCaller();
  }
};

TEST_F(RemoteEndCallTest, CarrierLossMessageLogAndClosedPort) {
  struct Case {
    std::string BbsName;
    int Column;
  };
  const Case cases[] = {{"THE BOARD", 21}, {"", 25}, {std::string(60, 'B'), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BbsName);
    ResetDoor();
    Call.Lines[2] = "Ann Lee";
    Config.BbsName = c.BbsName;
    ConnectCaller();
    CheckCarrier();
    EXPECT_FALSE(CallIsOver());  // carrier present: nothing happens
    EXPECT_FALSE(TestLine.Closed);
    TestLine.Carrier = false;
    CheckCarrier();
    const std::string notice = " Carrier Dropped - Returning to " + c.BbsName + " ";
    EXPECT_EQ(ScreenText(13, c.Column, static_cast<int>(notice.size())),
              notice.substr(0, static_cast<size_t>(81 - c.Column)));
    EXPECT_EQ(ScreenAttrAt(13, c.Column), 79);
    EXPECT_TRUE(TestLine.Closed);
    EXPECT_FALSE(CallerOnLine());
    EXPECT_EQ(Call.Ending, CallEnd::CarrierLost);
    EXPECT_EQ(Output.TextBuffer, "Ann Lee Dropped Carrier on 12-23-2026 at 12:00:00");
    // From here on the call is local: nothing more is sent, and a second
    // check does nothing.
    TakeSent();
    PrintWhite("after");
    EXPECT_EQ(TakeSent(), "");
    CheckCarrier();
    EXPECT_EQ(ReadFile("TORVANIX.ERR"), "Ann Lee Dropped Carrier on 12-23-2026 at 12:00:00\r\n");
    std::filesystem::remove("TORVANIX.ERR");
  }
}

TEST_F(RemoteEndCallTest, LogKeepsEveryLossOlderFirst) {
  TestLine.Carrier = false;
  CheckCarrier();
  ResetDoor();
  Call.Lines[2] = "Bob";
  // The time is given in seconds since midnight: 9 * 3600 + 5 is logged as 09:00:05.
  ClockUseTest(2026, 12, 24, 9 * 3600 + 5);
  ConnectCaller();
  TestLine.Carrier = false;
  CheckCarrier();
  EXPECT_EQ(ReadFile("TORVANIX.ERR"),
            "Ann Lee Dropped Carrier on 12-23-2026 at 12:00:00\r\n"
            "Bob Dropped Carrier on 12-24-2026 at 09:00:05\r\n");
}

TEST_F(RemoteEndCallTest, LogErrorLeavesTheTextAsItWas) {
  Output.TextBuffer = "one line";
  // LogError writes the text buffer as one line and adds the line end in the file only, so a
  // second call logs the same text again.
  LogError("TORVANIX");
  LogError("TORVANIX");
  EXPECT_EQ(Output.TextBuffer, "one line");
  EXPECT_EQ(ReadFile("TORVANIX.ERR"), "one line\r\none line\r\n");
}

// A log that cannot be written sends its line to the system log, with the
// code and, for a failed call, its cause; a refusal has no cause to add.
TEST_F(RemoteEndCallTest, AnUnwrittenLogLineGoesToTheSystemLogWithTheCause) {
  struct Case {
    const char* Name;
    std::string BaseName;
    std::string Note;
  };
  const Case cases[] = {
      {"a folder that is not there", "GONE/TORVANIX",
       " (GONE/TORVANIX.ERR not written: error 53, GONE/TORVANIX.ERR: No such file or "
       "directory)"},
      {"a folder where the log should be", "FOLDER", " (FOLDER.ERR not written: error 75)"},
  };
  std::filesystem::create_directory("FOLDER.ERR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SystemLog.Lines.clear();
    Output.TextBuffer = "one line";
    LogError(c.BaseName);
    ASSERT_FALSE(SystemLog.Lines.empty());
    EXPECT_EQ(SystemLog.Lines.back(), "one line" + c.Note);
  }
}

TEST_F(RemoteEndCallTest, ClosingMessagesAndTheLastBytesAfterTheClose) {
  Config.BbsName = "THE BOARD";
  EXPECT_EQ(ExitCodeOf([] { CloseDoor("Torvanix"); }), 0);
  const std::string sent = TakeSent();
  // The tail after the last line end is what ExitProgram sends an ANSI caller, here with no text
  // behind it.
  EXPECT_EQ(sent, "\n\r" + White + E + "[1;36;40mClosing the " + E + "[1;32;40mTorvanix" + E +
                      "[1;36;40m door . . ." + "\n\r" + White + E + "[1;35;40mReturning to " + E +
                      "[1;31;40mTHE BOARD." + "\n\r" + White + E +
                      "[1;32;40mPlease wait for the BBS to reload . . ." + "\n\r" + White + E +
                      "[5;l" + White);
  EXPECT_TRUE(CallerSeesTheScreen(sent));
  EXPECT_TRUE(TestLine.Closed);  // closed before the last bytes went
  EXPECT_EQ(Screen.Attr, 0x07);
  EXPECT_TRUE(Screen.CursorVisible);
  EXPECT_EQ(Screen.WindowTop, 1);
  EXPECT_EQ(Screen.WindowBottom, 25);
  EXPECT_TRUE(ScreenShows("Please wait for the BBS to reload . . ."));
}

TEST_F(RemoteEndCallTest, LastTextToEachKindOfCaller) {
  struct Case {
    const char* Name;
    bool Ansi;
    bool CarrierLost;
    std::string Sent;
  };
  const Case cases[] = {
      {"ANSI", true, false, E + "[5;l" + White + "bye"},
      {"mono", false, false, E + "[5;l" + "bye"},
      {"after carrier loss", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    ConnectCaller(c.Ansi);
    if (c.CarrierLost) {
      TestLine.Carrier = false;
      CheckCarrier();
    }
    // Drops anything sent while connecting or losing the carrier, so that the next TakeSent holds
    // only what ExitProgram sends.
    TakeSent();
    std::string text = "bye";
    EXPECT_EQ(ExitCodeOf([&] { ExitProgram(text); }), 0);
    EXPECT_EQ(TakeSent(), c.Sent);
    EXPECT_TRUE(TestLine.Closed);
    EXPECT_FALSE(Port.Opened);
    EXPECT_EQ(Screen.Attr, 0x07);
  }
}

}  // namespace
}  // namespace torvanix::test
