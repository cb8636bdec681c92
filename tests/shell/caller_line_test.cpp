// COMnDEV names the caller's line: a terminal device, STDIO, FD:n or
// TELNET:n. Whatever else the path names (a file, a directory, a FIFO, a
// socket, a device with no terminal settings such as /dev/null or /dev/zero,
// or nothing at all) the real door refuses at the open, with the error
// trap's line in TORVANIX.ERR, and it neither reads nor writes the thing nor
// waits on it; the lines it takes carry a whole call to the menu.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "door/door.h"
#include "door/text.h"
#include "drivers/process.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where the door finds an inherited line.
constexpr int InheritedFd = 5;

const std::string FileLine = "keys from a file\r\n";

// What the line of a case is: the COMnDEV value, the door's standard input
// and output, a descriptor it inherits at InheritedFd, and the caller's side
// (-1 when no call can be made on it).
struct Line {
  std::string Device;
  int Stdio = -1;
  int Inherited = -1;
  int Caller = -1;
};

class CallerLineTest : public DoorTest {
 public:
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    for (int fd : Open) close(fd);
    DoorTest::TearDown();
  }
  int Keep(int fd) {
    Open.push_back(fd);
    return fd;
  }
  std::string Here(const std::string& name) const { return (fs::current_path() / name).string(); }

  Line NoLine(const std::string& device) {
    return {device, Keep(open("/dev/null", O_RDWR)), -1, -1};
  }
  Line RegularFile() {
    WriteFile("line.txt", FileLine);
    return NoLine(Here("line.txt"));
  }
  Line Directory() {
    fs::create_directory("modem.d");
    return NoLine(Here("modem.d"));
  }
  Line Fifo() {
    EXPECT_EQ(mkfifo("modem.fifo", 0600), 0);
    return NoLine(Here("modem.fifo"));
  }
  Line ListeningSocket() {
    const int fd = Keep(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "modem.sock", sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return NoLine(Here("modem.sock"));
  }
  // A pseudo-terminal's slave, as a serial device: its master is the modem.
  Line PseudoTerminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    Line line = NoLine(ptsname(master));
    line.Caller = master;  // closed by the call's hang-up
    return line;
  }
  // One end of a socket pair for the caller, the other the door's.
  Line SocketPair(const std::string& device, bool onStdio) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Keep(pair[1]);
    Line line = onStdio ? Line{device, pair[1], -1, -1} : NoLine(device);
    if (!onStdio) line.Inherited = pair[1];
    line.Caller = pair[0];  // closed by the call's hang-up
    return line;
  }

  void StartDoor(const Line& line) {
    const std::string binary = RealDoorBinary();
    ASSERT_FALSE(binary.empty()) << "no door binary beside the tests";
    const std::string directory = fs::current_path().string();
    const char* argv[] = {binary.c_str(), "DOOR.SYS", nullptr};
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      setsid();
      dup2(line.Stdio, STDIN_FILENO);
      dup2(line.Stdio, STDOUT_FILENO);
      if (line.Inherited >= 0) dup2(line.Inherited, InheritedFd);  // without close-on-exec
      if (chdir(directory.c_str()) == 0) execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
  }
  // The door's exit code, -1 when it did not end in time (it is ended
  // then); the caller's side is read all the while, so the door never waits
  // on it.
  int WaitForExit(int caller) {
    const auto end = Clock::now() + RealDoorPatience;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (caller >= 0) {
        ReadSome(caller, 2);
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
    return -1;
  }
  // Reads what the door sends, answering the title with spaces, until the
  // menu's prompt has come.
  bool WaitForMenu(int caller) {
    const auto end = Clock::now() + RealDoorPatience;
    auto nextSpace = Clock::now();
    while (Clock::now() < end) {
      if (Received.find("Choice -=> ") != std::string::npos) return true;
      if (Clock::now() >= nextSpace) {
        if (write(caller, " ", 1) != 1) return false;
        nextSpace = Clock::now() + 50ms;
      }
      if (!ReadSome(caller, 10)) return false;
    }
    return false;
  }
  bool ReadSome(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return true;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    Received.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t Pid = -1;
  std::vector<int> Open;
  std::string Received;
};

TEST_F(CallerLineTest, OnlyATerminalOrAnInheritedLineCarriesTheCall) {
  struct Case {
    const char* Name;
    Line (*Make)(CallerLineTest&);
    int Refused;  // the error the open is refused with; 0: the call is made
  };
  const Case cases[] = {
      {"a regular file", [](CallerLineTest& t) { return t.RegularFile(); },
       ErrorCode::PathFileAccess},
      {"a directory", [](CallerLineTest& t) { return t.Directory(); }, ErrorCode::PathFileAccess},
      {"a FIFO", [](CallerLineTest& t) { return t.Fifo(); }, ErrorCode::PathFileAccess},
      {"a missing path", [](CallerLineTest& t) { return t.NoLine("/dev/no-such-modem"); },
       ErrorCode::FileNotFound},
      {"a socket", [](CallerLineTest& t) { return t.ListeningSocket(); },
       ErrorCode::PathFileAccess},
      {"/dev/null", [](CallerLineTest& t) { return t.NoLine("/dev/null"); },
       ErrorCode::PathFileAccess},
      {"/dev/zero", [](CallerLineTest& t) { return t.NoLine("/dev/zero"); },
       ErrorCode::PathFileAccess},
      {"a pseudo-terminal", [](CallerLineTest& t) { return t.PseudoTerminal(); }, 0},
      {"FD:n", [](CallerLineTest& t) { return t.SocketPair("FD:5", false); }, 0},
      {"TELNET:n", [](CallerLineTest& t) { return t.SocketPair("TELNET:5", false); }, 0},
      {"STDIO", [](CallerLineTest& t) { return t.SocketPair("STDIO", true); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    for (const char* name : {"TORVANIX.ERR", "line.txt", "modem.fifo", "modem.sock"})
      std::remove(name);
    fs::remove_all("modem.d");
    Received.clear();
    const Line line = c.Make(*this);
    WriteFile("DOOR.SYS", RemoteDoorSys);
    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\nCOM1DEV=" +
                                  line.Device + "\r\n");
    ASSERT_NO_FATAL_FAILURE(StartDoor(line));
    if (c.Refused != 0) {
      EXPECT_EQ(WaitForExit(-1), 0);
      const std::string trapped = " ERROR" + NumberText(c.Refused) + " at line" +
                                  NumberText(TrapLocation::PortOpen) + " on ";
      EXPECT_NE(ReadFile("TORVANIX.ERR").find(trapped), std::string::npos)
          << ReadFile("TORVANIX.ERR");
      EXPECT_EQ(ReadFile("TORVANIX.ERR").find("Dropped Carrier"), std::string::npos);
      if (HasFile("line.txt")) {
        EXPECT_EQ(ReadFile("line.txt"), FileLine);  // neither read nor written
      }
      continue;
    }
    EXPECT_TRUE(WaitForMenu(line.Caller)) << Received;
    close(line.Caller);  // the caller hangs up
    EXPECT_EQ(WaitForExit(-1), 0);
    EXPECT_NE(ReadFile("TORVANIX.ERR").find("Ann Lee Dropped Carrier on "), std::string::npos)
        << ReadFile("TORVANIX.ERR");
  }
}

}  // namespace
}  // namespace torvanix::test
