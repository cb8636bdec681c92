// The remote logon from the drop files boards write: each layout moved into
// the SFDOORS.DAT numbering, the caller's time limited, the port parameters,
// lower-case names and LF-only lines; the missing, short, unknown and overlong
// drop files with their messages and log lines; ProperName; the Time
// machine's copy read and written back; the COMnDEV lines; the line a
// DOOR32.SYS names by its type; and the local name prompt's sleep.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/flow.h"
#include "door/logon.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/signals.h"
#include "drivers/testline.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;

std::string DropFixture(const std::string& name) {
  return FixturePath("dropfiles/" + name);
}

class RemoteLogonTest : public DoorTest {
 protected:
  void Configure(const std::string& doorTime) {
    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=" + doorTime +
                                  "\r\nHOWHARD=EASY\r\nCOM1IRQ=5\r\nCOM2IRQ=0\r\n");
  }
  // Places a fixture where the command line will name it.
  void Place(const std::string& fixture, const std::string& at) {
    if (fs::path(at).has_parent_path()) fs::create_directories(fs::path(at).parent_path());
    fs::copy_file(DropFixture(fixture), at, fs::copy_options::overwrite_existing);
  }
  // Start-up up to the first screen; the exit code when the door ended.
  int StartUp(const std::string& commandLine) {
    return ExitCodeOf([&] { Startup(commandLine); });
  }
};

struct DropCase {
  const char* Fixture;
  const char* PlacedAt;
  const char* CommandLine;
  const char* DoorTime;
  // Lines after the logon.
  const char* BbsType;
  const char* Name;
  const char* Rate;
  const char* PortNumber;
  const char* Minutes;
  const char* Ansi;
  const char* Security;
  const char* Locked;
  // The line.
  bool LocalRun;
  int OpenedPort;  // -1: no line opened
  const char* PortSpeed;
  int32_t OpenedRate;
  int Irq;
};

const DropCase DropCases[] = {
    {"spitfire/SFDOORS.DAT", "C:/SF/SFDOORS.DAT", "C:\\SF\\SFDOORS.DAT", "30", "SPITFIRE",
     "John Smith", "2400", "1", "30", "TRUE", "100", "2400", 0, 1, "2400", 2400, 5},
    {"spitfire-locked/SFDOORS.DAT", "C:/SF/SFDOORS.DAT", "c:\\sf\\sfdoors.dat", "30", "SPITFIRE",
     "John Smith", "2400", "1", "30", "TRUE", "100", "19200", 0, 1, "19200", 19200, 5},
    {"spitfire-lf/sfdoors.dat", "bbs/node1/sfdoors.dat", "BBS/NODE1/SFDOORS.DAT", "30", "SPITFIRE",
     "Ann Lee", "14400", "2", "20", "TRUE", "100", "38400", 0, 2, "38400", 38400, 3},
    {"doorsys-local/DOOR.SYS", "DOOR.SYS", "DOOR.SYS", "30", "DOOR.SYS BBS", "Sysop", "0", "0",
     "30", "TRUE", "255", "0", 1, -1, "", 0, 0},
    {"doorsys-no-port/DOOR.SYS", "DOOR.SYS", "DOOR.SYS", "30", "DOOR.SYS BBS", "Bob Jones", "19200",
     "0", "30", "TRUE", "20", "19200", 0, -1, "19200", 0, 0},
    {"doorsys-node/DOOR.SYS", "nodes/DOOR.SYS", "NODES\\DOOR.SYS", "45", "DOOR.SYS BBS",
     "Mary Ann O'neil", "2400", "1", "30", "TRUE", "50", "19200", 0, 1, "19200", 19200, 5},
    {"doorsys-locked-below/DOOR.SYS", "DOOR.SYS", "DOOR.SYS", "30", "DOOR.SYS BBS", "Bob", "2400",
     "1", "30", "TRUE", "10", "GR", 0, 1, "2400", 2400, 5},
    {"doorsys-lf/door.sys", "bbs/door.sys", "BBS/DOOR.SYS", "60", "DOOR.SYS BBS", "Bob", "9600",
     "3", "60", "FALSE", "10", "9600", 0, 3, "9600", 9600, 4},
    {"callinfo-local/CALLINFO.BBS", "CALLINFO.BBS", "CALLINFO.BBS", "30", "WILDCAT", "Sysop", "0",
     "1", "30", "TRUE", "200", "LINE20", 1, -1, "", 0, 0},
    {"callinfo-code6/CALLINFO.BBS", "CALLINFO.BBS", "CALLINFO.BBS", "30", "WILDCAT", "Ann Lee",
     "45", "1", "30", "FALSE", "10", "LINE20", 0, 1, "45", 45, 5},
    {"callinfo-remote/CALLINFO.BBS", "wc/callinfo.bbs", "WC/CALLINFO.BBS", "60", "WILDCAT",
     "Bob Smith", "19200", "2", "60", "TRUE", "50", "38400", 0, 2, "38400", 38400, 3},
    // DOOR32.SYS: every remote type on port 1, whatever the node; type 0 is a
    // local run whatever rate line 3 says.
    {"door32-telnet/DOOR32.SYS", "node3/DOOR32.SYS", "NODE3\\DOOR32.SYS", "60", "DOOR32.SYS BBS",
     "John Smith", "115200", "1", "45", "TRUE", "30", "", 0, 1, "115200", 115200, 5},
    {"door32-serial/door32.sys", "bbs/door32.sys", "bbs/door32.sys", "30", "DOOR32.SYS BBS",
     "Ann Lee", "38400", "1", "30", "TRUE", "10", "", 0, 1, "38400", 38400, 5},
    {"door32-local/DOOR32.SYS", "DOOR32.SYS", "DOOR32.SYS", "30", "DOOR32.SYS BBS", "Sysop", "0",
     "0", "30", "TRUE", "255", "", 1, -1, "", 0, 0},
    {"door32-mono/DOOR32.SYS", "DOOR32.SYS", "DOOR32.SYS", "60", "DOOR32.SYS BBS", "Bob Jones",
     "38400", "1", "50", "FALSE", "20", "", 0, 1, "38400", 38400, 5},
    // Ends after line 9: no emulation line is a plain-text caller.
    {"door32-short/DOOR32.SYS", "DOOR32.SYS", "DOOR32.SYS", "30", "DOOR32.SYS BBS", "Mary", "57600",
     "1", "25", "FALSE", "40", "", 0, 1, "57600", 57600, 5},
};

TEST_F(RemoteLogonTest, DropFilesOfEveryLayout) {
  for (const DropCase& c : DropCases) {
    SCOPED_TRACE(c.Fixture);
    ResetDoor();
    Configure(c.DoorTime);
    Place(c.Fixture, c.PlacedAt);
    ASSERT_EQ(StartUp(c.CommandLine), -1) << ScreenDump();
    EXPECT_EQ(Call.BbsType, c.BbsType);
    EXPECT_EQ(Call.Lines[2], c.Name);
    EXPECT_EQ(Call.Lines[5], c.Rate);
    EXPECT_EQ(Call.Lines[6], c.PortNumber);
    EXPECT_EQ(Call.Lines[7], c.Minutes);
    EXPECT_EQ(Config.DoorTime, c.Minutes);  // both hold the smaller figure
    EXPECT_EQ(Call.Lines[10], c.Ansi);
    EXPECT_EQ(Call.Lines[11], c.Security);
    EXPECT_EQ(Call.Lines[20], c.Locked);
    EXPECT_EQ(Call.LocalRun, c.LocalRun);
    EXPECT_EQ(Shell.ChatArmed, !c.LocalRun);
    EXPECT_EQ(Call.PortSpeed, c.PortSpeed);
    EXPECT_EQ(TestLine.OpenedPort, c.OpenedPort);
    EXPECT_EQ(Port.Active, c.OpenedPort == -1 ? 0 : 1);
    if (c.OpenedPort != -1) {
      EXPECT_EQ(Port.SavedRate, c.OpenedRate);
      EXPECT_EQ(Port.Irq, c.Irq);
      EXPECT_EQ(TestLine.OpenedLineControl, 0x03);  // 8 data bits, no parity
      EXPECT_TRUE(Port.XonXoff && Port.RtsCts);     // flow mode 3
      EXPECT_EQ(Port.CarrierMode, 1);
    }
    EXPECT_DOUBLE_EQ(Call.CallEndTime, 12 * 3600 + TextValue(c.Minutes) * 60 - 60);
    EXPECT_EQ(TakeSent(), "");  // the logon sends the caller nothing
    EXPECT_EQ(ScreenText(24, 2, static_cast<int>(std::string(c.Name).size())), c.Name);
    EXPECT_FALSE(HasFile("TORVANIX.ERR"));
  }
}

TEST_F(RemoteLogonTest, DoorSysLeavesTheNameInEntryOne) {
  Configure("30");
  Place("doorsys-node/DOOR.SYS", "DOOR.SYS");
  ASSERT_EQ(StartUp("DOOR.SYS"), -1);
  EXPECT_EQ(Call.Lines[1], "mary  ann o'neil");
  EXPECT_EQ(Call.Lines[3], "8");  // untranslated entries keep their lines
  EXPECT_EQ(Call.Lines[21], "23");
}

TEST_F(RemoteLogonTest, Door32SysKeepsItsOtherLinesAsTheyAre) {
  // No second layout is translated on top: entry 1 keeps the line type, not
  // a name, and the BBS name line stays where it was.
  Configure("30");
  Place("door32-telnet/DOOR32.SYS", "DOOR32.SYS");
  ASSERT_EQ(StartUp("DOOR32.SYS"), -1);
  EXPECT_EQ(Call.Lines[1], "2");
  EXPECT_EQ(Call.Lines[4], "Harbour BBS v1.12");
  EXPECT_EQ(Call.Lines[8], "30");
  EXPECT_EQ(Call.Lines[19], "");
  EXPECT_EQ(Config.BbsName, "THE BOARD");  // the sysop's, not the software's
}

// The line a DOOR32.SYS names reaches the driver as port 1's device: the
// telnet socket always, a serial handle unless the sysop's COM1DEV is set.
// A handle the door did not inherit (ENiGMA's -1 with its doors on standard
// I/O, or a number no open descriptor has) leaves port 1 its own line.
TEST_F(RemoteLogonTest, Door32SysNamesTheCallersLine) {
  struct Case {
    const char* Name;
    std::string Contents;
    const char* Settings;
    std::string LineDevice;
    std::string Device;  // port 1's, at the open
    int OpenedPort;
  };
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string socket = std::to_string(pair[1]);
  int gone[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gone), 0);
  close(gone[0]);
  close(gone[1]);
  const std::string closed = std::to_string(gone[1]);
  const std::string rest = "38400\r\nB\r\n1\r\nann\r\nA\r\n10\r\n30\r\n1\r\n5\r\n";
  const std::string telnet = "2\r\n" + socket + "\r\n" + rest;
  const std::string serial = "1\r\n" + socket + "\r\n" + rest;
  const std::string other = "3\r\n5\r\n" + rest;
  const std::string local = "0\r\n0\r\n" + rest;
  const Case cases[] = {
      {"telnet", telnet, "", "TELNET:" + socket, "TELNET:" + socket, 1},
      {"telnet over COM1DEV", telnet, "COM1DEV=/dev/ttyS0\r\n", "TELNET:" + socket,
       "TELNET:" + socket, 1},
      {"serial handle", serial, "COM2DEV=/dev/ttyS1\r\n", "FD:" + socket, "FD:" + socket, 1},
      {"serial on COM1DEV", serial, "COM1DEV=/dev/ttyUSB0\r\n", "", "/DEV/TTYUSB0", 1},
      {"other type", other, "COM1DEV=fd:4\r\n", "", "FD:4", 1},
      {"other type, no COM1DEV", other, "", "", "", 1},
      {"local", local, "COM1DEV=/dev/ttyS0\r\n", "", "/DEV/TTYS0", -1},
      {"telnet, handle -1", "2\r\n-1\r\n" + rest, "", "", "", 1},
      {"telnet, handle -1, COM1DEV", "2\r\n-1\r\n" + rest, "COM1DEV=fd:4\r\n", "", "FD:4", 1},
      {"telnet, handle not open", "2\r\n" + closed + "\r\n" + rest, "", "", "", 1},
      {"telnet, handle no number", "2\r\nsocket\r\n" + rest, "", "", "", 1},
      {"serial, handle not open", "1\r\n" + closed + "\r\n" + rest, "", "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    WriteFile("TORVANIX.cfg", std::string("BBSNAME=B\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n") +
                                  c.Settings + "COM3DEV=FD:9\r\n");
    WriteFile("DOOR32.SYS", c.Contents);
    ASSERT_EQ(StartUp("DOOR32.SYS"), -1);
    EXPECT_EQ(Call.LineDevice, c.LineDevice);
    EXPECT_EQ(Port.Devices[1], c.Device);
    EXPECT_EQ(Port.Devices[3], "FD:9");  // the other ports keep their COMnDEV
    EXPECT_EQ(TestLine.OpenedPort, c.OpenedPort);
  }
  close(pair[0]);
  close(pair[1]);
}

TEST_F(RemoteLogonTest, AnEmptyDoorTimeGivesNoMinutes) {
  Configure("");
  Place("spitfire/SFDOORS.DAT", "SFDOORS.DAT");
  ASSERT_EQ(StartUp("SFDOORS.DAT"), -1);
  EXPECT_EQ(Call.Lines[7], "");
  EXPECT_DOUBLE_EQ(Call.CallEndTime, 12 * 3600 - 60);
}

TEST_F(RemoteLogonTest, ANameOfBoth) {
  // SFMAIN.DAT and DOOR.SYS both match: the later translation and type win.
  Configure("30");
  Place("doorsys-node/DOOR.SYS", "SFMAIN.DAT.DOOR.SYS");
  ASSERT_EQ(StartUp("SFMAIN.DAT.DOOR.SYS"), -1);
  EXPECT_EQ(Call.BbsType, "DOOR.SYS BBS");
  EXPECT_EQ(Call.Lines[2], "Mary Ann O'neil");
}

struct FailedCase {
  const char* Name;
  const char* Contents;  // nullptr: no file
  const char* PlacedAt;
  const char* CommandLine;
  int Row, Column;
  uint8_t Attr;
  const char* Message;
};

TEST_F(RemoteLogonTest, DropFilesThatEndTheProgram) {
  const FailedCase cases[] = {
      {"missing", nullptr, "C:/BBS/DOOR.SYS", "C:\\BBS\\DOOR.SYS", 13, 20, 4,
       "C:\\BBS\\DOOR.SYS <=- Not found on 12-23-2026 at 12:00:00"},
      {"one line", "COM1:\r\n", "C:/BBS/DOOR.SYS", "C:\\BBS\\DOOR.SYS", 13, 20, 4,
       "C:\\BBS\\DOOR.SYS <=- Not found on 12-23-2026 at 12:00:00"},
      {"unknown kind", "JOHN SMITH\r\n2400\r\n", "C:/BBS/USERINFO.TXT", "C:\\BBS\\USERINFO.TXT", 13,
       10, 71, "Proper Door File Not Found On 12-23-2026 at 12:00:00"},
  };
  for (const FailedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Configure("30");
    fs::create_directories("C:/BBS");
    fs::remove("C:/BBS/DOOR.SYS");
    fs::remove("TORVANIX.ERR");
    const std::string placed = c.PlacedAt;
    if (c.Contents != nullptr) WriteFile(placed, c.Contents);
    EXPECT_EQ(StartUp(c.CommandLine), 0);
    const std::string message = c.Message;
    EXPECT_EQ(ScreenText(c.Row, c.Column, static_cast<int>(message.size())), message);
    EXPECT_EQ(ScreenAttrAt(c.Row, c.Column), c.Attr);
    EXPECT_EQ(ReadFile("TORVANIX.ERR"), message + "\r\n");
    EXPECT_EQ(HasFile(placed), c.Contents != nullptr);  // a missing drop file is not made
    EXPECT_EQ(TestLine.OpenedPort, -1);
    EXPECT_EQ(TakeSent(), "");
    EXPECT_EQ(Screen.Attr, 0x07);
  }
}

TEST_F(RemoteLogonTest, SixtyLinesAreReadAndASixtyFirstIsAnError) {
  Configure("30");
  std::string lines = "COM1:\r\n2400\r\n";
  for (int i = 3; i <= 60; ++i) {
    lines += (i == DoorSysLine::MinutesLeft ? "30" : "line " + std::to_string(i)) + "\r\n";
  }
  WriteFile("DOOR.SYS", lines);
  ASSERT_EQ(StartUp("DOOR.SYS"), -1);
  EXPECT_EQ(Call.Lines[60], "line 60");
  ResetDoor();
  Configure("30");
  WriteFile("DOOR.SYS", lines + "line 61\r\n");
  EXPECT_EQ(StartUp("DOOR.SYS"), 0);
  EXPECT_EQ(ReadFile("TORVANIX.ERR"), "Torvanix ERROR 9 at line 6 on 12-23-2026 at 12:00:00\r\n");
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(RemoteLogonTest, APathInAFolderThatIsNotThereIsNotFound) {
  Configure("30");
  EXPECT_EQ(StartUp("NO\\SUCH\\DIRECTORY\\DOOR.SYS"), 0);
  EXPECT_EQ(ReadFile("TORVANIX.ERR"),
            "NO\\SUCH\\DIRECTORY\\DOOR.SYS <=- Not found on 12-23-2026 at 12:00:00\r\n");
  EXPECT_FALSE(std::filesystem::exists("NO"));
}

// A figure that holds no number counts as none, as it always has; the log
// says which it was, so a caller sent straight back leaves a reason.
TEST_F(RemoteLogonTest, FiguresThatAreNoNumberAreLogged) {
  struct Case {
    const char* DoorTime;
    const char* Minutes;  // DOOR.SYS line 19
    std::string Logged;
  };
  const std::string at = " on 12-23-2026 at 12:00:00\r\n";
  const Case cases[] = {
      {"30", "45", ""},
      {"30 minutes", " 45", ""},
      {"abc", "45", "DOORTIME in TORVANIX.cfg is not a number: \"ABC\"" + at},
      {"", "45", "DOORTIME in TORVANIX.cfg is not a number: \"\"" + at},
      {"30", "xyz", "The minutes left in DOOR.SYS is not a number: \"xyz\"" + at},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.DoorTime) + " / " + c.Minutes);
    ResetDoor();
    std::filesystem::remove("TORVANIX.ERR");
    Configure(c.DoorTime);
    std::string lines = RemoteDoorSys;
    lines.replace(lines.find("\r\n30\r\nGR"), 6, std::string("\r\n") + c.Minutes + "\r\n");
    WriteFile("DOOR.SYS", lines);
    ASSERT_EQ(StartUp("DOOR.SYS"), -1) << ScreenDump();
    EXPECT_EQ(HasFile("TORVANIX.ERR") ? ReadFile("TORVANIX.ERR") : "", c.Logged);
  }
}

TEST_F(RemoteLogonTest, FiguresTooLargeForTheDriverAreOverflows) {
  struct Case {
    const char* Name;
    const char* Settings;
    const char* Port;
    const char* Locked;
    const char* Logged;
  };
  const Case cases[] = {
      {"port", "", "99999", "2400", "Torvanix ERROR 6 at line 10"},
      {"rate", "", "1", "99999999999", "Torvanix ERROR 6 at line 10"},
      {"IRQ", "COM1IRQ=123456\r\n", "1", "2400", "Torvanix ERROR 6 at line 11"},
      // Figures whose value is infinite: no whole number holds them.
      {"an infinite port", "", "1E999", "2400", "Torvanix ERROR 6 at line 10"},
      {"a port below every number", "", "-1E999", "2400", "Torvanix ERROR 6 at line 10"},
      {"an infinite rate", "", "1", "9E999", "Torvanix ERROR 6 at line 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    std::filesystem::remove("TORVANIX.ERR");
    WriteFile("TORVANIX.cfg",
              std::string("BBSNAME=B\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n") + c.Settings);
    std::string lines = "1\r\nBOB\r\n\r\n\r\n2400\r\n" + std::string(c.Port) + "\r\n30\r\n";
    for (int i = 8; i < 20; ++i) lines += "\r\n";
    WriteFile("SFDOORS.DAT", lines + c.Locked + "\r\n");
    EXPECT_EQ(StartUp("SFDOORS.DAT"), 0);
    EXPECT_EQ(ReadFile("TORVANIX.ERR").substr(0, 27), c.Logged);
    EXPECT_EQ(TestLine.OpenedPort, -1);
  }
}

TEST_F(RemoteLogonTest, ComDevicesReachTheDriver) {
  WriteFile("TORVANIX.cfg",
            "BBSNAME=B\r\nDOORTIME=30\r\nCOM1DEV = /dev/ttyS0 ; the modem\r\nCOM3DEV=fd:5\r\n"
            "COM4DEV=stdio\r\n");
  Place("spitfire/SFDOORS.DAT", "SFDOORS.DAT");
  ASSERT_EQ(StartUp("SFDOORS.DAT"), -1);
  EXPECT_EQ(Config.ComDevice[1], "/DEV/TTYS0");
  EXPECT_EQ(Config.ComDevice[2], "");
  EXPECT_EQ(Config.ComDevice[3], "FD:5");
  EXPECT_EQ(Config.ComDevice[4], "STDIO");
  EXPECT_EQ(Port.Devices, Config.ComDevice);
}

// The local name prompt has nothing due: a pass that finds no key sleeps
// until a key or a hang-up signal wakes it, not for a short pass, and the
// key or signal that wakes it is answered at once (Ctrl-C and a hang-up end
// the game before any player exists).
std::vector<double> NamePromptSleeps;
std::string NamePromptWake;  // typed at the third sleep; "": a hang-up signal

void SleepAtTheNamePrompt(double seconds) {
  NamePromptSleeps.push_back(seconds);
  ClockAdvance(seconds);
  if (NamePromptSleeps.size() != 3) return;
  if (NamePromptWake.empty()) {
    HangUpSignalled = true;
  } else {
    ConsoleTypeKeys(NamePromptWake);
  }
}

class LocalNamePromptTest : public DoorTest {};

TEST_F(LocalNamePromptTest, SleepsUntilAKeyOrAHangUp) {
  struct Case {
    const char* Name;
    std::string Wake;
    int ExitCode;  // -1: the prompt came back with the answer
    const char* Answer;
  };
  const Case cases[] = {
      {"a name", "Ann\r", -1, "Ann"},
      {"Ctrl-C", "\x03", 0, ""},
      {"a hang-up signal", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Call.LocalRun = true;
    NamePromptSleeps.clear();
    NamePromptWake = c.Wake;
    Clock.TestWaitHook = SleepAtTheNamePrompt;
    std::string answer;
    EXPECT_EQ(ExitCodeOf([&answer] { LocalInputLine("Enter your name -=> ? ", answer); }),
              c.ExitCode);
    EXPECT_EQ(answer, c.Answer);
    ASSERT_EQ(NamePromptSleeps.size(), 3u);  // none after the wake
    for (double asked : NamePromptSleeps) EXPECT_GE(asked, 60);
  }
  HangUpSignalled = false;
}

TEST(ProperNameTest, EachWordCapitalised) {
  struct Case {
    const char* Given;
    const char* Proper;
  };
  const Case cases[] = {{"jOHN   SMITH", "John Smith"},
                        {"  mARY  ann  ", "Mary Ann"},
                        {"o'neil", "O'neil"},
                        {"ANNE-MARIE du pont", "Anne-marie Du Pont"},
                        {"x", "X"},
                        {"    ", ""},
                        {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Given);
    std::string name = c.Given;
    ProperName(name);
    EXPECT_EQ(name, c.Proper);
  }
}

TEST_F(RemoteLogonTest, TimeMachineCopyIsReadAndWrittenBackAsSixtyLines) {
  Call.DropFilePath = "C:\\SF\\SFDOORS.DAT";
  Place("spitfire-lf/sfdoors.dat", "C:/SF/sfdoors.dat");
  DropFileText copy{};
  copy[30] = "kept";
  ReloadDropFileCopy(copy);
  EXPECT_EQ(copy[2], "ann lee");
  EXPECT_EQ(copy[7], "20");
  EXPECT_EQ(copy[20], "38400");
  EXPECT_EQ(copy[30], "kept");  // past the file's last line
  copy[7] = " 23";
  copy[16] = " 3420";
  RewriteDropFile(copy);
  EXPECT_FALSE(HasFile("C:/SF/SFDOORS.DAT"));  // the board's own file is rewritten
  const std::string written = ReadFile("C:/SF/sfdoors.dat");
  EXPECT_EQ(CountOf(written, "\r\n"), 60);
  EXPECT_EQ(written.substr(0, 20), "7\r\nann lee\r\nSECRET\r\n");
  EXPECT_NE(written.find("\r\n 23\r\n"), std::string::npos);
  EXPECT_NE(written.find("\r\n 3420\r\n"), std::string::npos);
  EXPECT_EQ(written.substr(written.size() - 4), "\r\n\r\n");
}

// A DOOR32.SYS keeps the minutes in line 9: the copy holds them at entry 7,
// and they go back to line 9 with every other line of the file as it was.
TEST_F(RemoteLogonTest, TimeMachineMinutesGoBackToLineNineOfADoor32Sys) {
  struct Case {
    const char* Fixture;
    const char* PlacedAt;
    const char* CommandLine;
    const char* Minutes;
    const char* Rewritten;
  };
  const Case cases[] = {
      {"door32-telnet/DOOR32.SYS", "node3/DOOR32.SYS", "NODE3\\DOOR32.SYS", "45",
       "2\r\n7\r\n115200\r\nHarbour BBS v1.12\r\n14\r\njOHN   smith\r\nJohnny\r\n30\r\n23\r\n1\r\n"
       "3\r\n"},
      {"door32-serial/door32.sys", "bbs/door32.sys", "BBS/DOOR32.SYS", "90",
       "1\r\n5\r\n38400\r\nA Linux Board\r\n2\r\nann lee\r\nAnnie\r\n10\r\n23\r\n3\r\n2\r\n"},
      {"door32-short/DOOR32.SYS", "DOOR32.SYS", "DOOR32.SYS", "25",
       "2\r\n6\r\n57600\r\nSome Board\r\n8\r\nmary\r\nM\r\n40\r\n23\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fixture);
    ResetDoor();
    Call.DropFilePath = c.CommandLine;
    Place(c.Fixture, c.PlacedAt);
    DropFileText copy{};
    ReloadDropFileCopy(copy);
    EXPECT_EQ(copy[7], c.Minutes);
    copy[7] = " 23";
    copy[16] = " 3420";  // no line of a DOOR32.SYS holds seconds
    RewriteDropFile(copy);
    EXPECT_EQ(ReadFile(c.PlacedAt), c.Rewritten);
    ReloadDropFileCopy(copy);
    EXPECT_EQ(copy[7], "23");  // the next showing of the menu reads them back
  }
}

TEST_F(RemoteLogonTest, Door32SysWithoutAMinutesLineGetsItWritten) {
  Call.DropFilePath = "DOOR32.SYS";
  WriteFile("DOOR32.SYS", "2\n7\n");
  DropFileText copy{};
  copy[7] = "old";
  ReloadDropFileCopy(copy);
  EXPECT_EQ(copy[7], "");
  copy[7] = " 5";
  RewriteDropFile(copy);
  EXPECT_EQ(ReadFile("DOOR32.SYS"), "2\r\n7\r\n\r\n\r\n\r\n\r\n\r\n\r\n5\r\n");
}

TEST(DropFileMinutesTest, TheDropFilesThatTakeMinutesBack) {
  struct Case {
    const char* Path;
    bool TakesBack;
    int MinutesLine;
  };
  const Case cases[] = {{"C:\\SF\\SFDOORS.DAT", true, 7},
                        {"BBS/NODE1/DOOR32.SYS", true, 9},
                        {"DOOR.SYS", false, 7},
                        {"SFMAIN.DAT", false, 7},
                        {"WC/CALLINFO.BBS", false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Call.DropFilePath = c.Path;
    EXPECT_EQ(DropFileTakesMinutesBack(), c.TakesBack);
    EXPECT_EQ(DropFileMinutesLine(), c.MinutesLine);
  }
  Call = CallState{};
}

}  // namespace
}  // namespace torvanix::test
