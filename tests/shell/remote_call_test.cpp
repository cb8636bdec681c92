// Whole remote calls: the door run in this process on an inherited socket
// (FD:n), and the real binary with a socket pair or a pseudo-terminal as its
// standard input and output. The caller gets the menu; hanging up, a hang-up
// signal from the board (SIGHUP, SIGTERM, SIGINT, SIGQUIT) or Q at the menu
// ends the call, and after a hang-up the door saves and exits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "drivers/clock.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/testline.h"
#include "shell/doormain.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The caller's side: reads what the door sends, answering the title screen
// with spaces, until the menu's prompt has come.
struct Caller {
  int Fd = -1;
  std::string Received;

  bool WaitForMenu() {
    const auto end = Clock::now() + RealDoorPatience;
    auto nextSpace = Clock::now();
    while (Clock::now() < end) {
      if (Received.find("Choice -=> ") != std::string::npos) return true;
      if (Clock::now() >= nextSpace) {
        if (write(Fd, " ", 1) != 1) return false;
        nextSpace = Clock::now() + 50ms;
      }
      if (!ReadSome(10)) return false;
    }
    return false;
  }
  // Reads until the text has come `count` times in all, then sends the
  // answer a moment later, as a person would (a line prompt drops what came
  // before it); false when the text did not come in time.
  bool Answer(const std::string& text, int count, const std::string& answer) {
    const auto end = Clock::now() + RealDoorPatience;
    while (CountOf(Received, text) < count) {
      if (Clock::now() >= end || !ReadSome(10)) return false;
    }
    const auto reply = Clock::now() + 200ms;
    while (Clock::now() < reply) ReadSome(10);
    return write(Fd, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  }
  // Reads what is there within the time; false at end of file.
  bool ReadSome(int milliseconds) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return true;
    char chunk[4096];
    const ssize_t n = read(Fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    Received.append(chunk, static_cast<size_t>(n));
    return true;
  }
};

class RemoteCallTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    WriteFile("DOOR.SYS", RemoteDoorSys);
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    PortReset();
    DoorTest::TearDown();
  }
  // Starts the real door on the descriptor as its standard input and output;
  // with a terminal, that terminal is also its controlling one.
  void StartDoor(int line, bool terminal) {
    const std::string binary = RealDoorBinary();
    ASSERT_FALSE(binary.empty()) << "no door binary beside the tests";
    const std::string directory = fs::current_path().string();
    const char* argv[] = {binary.c_str(), "DOOR.SYS", nullptr};
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      setsid();
      if (terminal) ioctl(line, TIOCSCTTY, 0);
      dup2(line, STDIN_FILENO);
      dup2(line, STDOUT_FILENO);
      if (chdir(directory.c_str()) == 0) execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
  }
  // Waits for the door to end, the caller reading all the while: its exit
  // code, -1 when it did not exit.
  int WaitForExit(Caller* caller) {
    const auto end = Clock::now() + RealDoorPatience;
    bool open = caller != nullptr;
    size_t seen = std::string::npos;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        while (open && caller->ReadSome(50) && caller->Received.size() != seen) {
          seen = caller->Received.size();
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (open) {
        open = caller->ReadSome(2);
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    return -1;
  }
  // The real door on one end of a socket pair as its standard input and
  // output, the caller on the other, waited for until the menu is up.
  void StartDoorOnSocket(Caller& caller) {
    WriteFile("TORVANIX.cfg", RemoteSettings);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    StartDoor(pair[1], false);
    close(pair[1]);
    caller = Caller{pair[0], ""};
    ASSERT_TRUE(caller.WaitForMenu()) << caller.Received;
  }
  // The door in this process on the real host, its caller's line an
  // inherited socket (FD:n), the caller's side played by `peer` on a thread
  // of its own, which hangs up when it is done; the door's exit code.
  int RunOnSocket(Caller& caller, const std::function<void()>& peer) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    WriteFile("TORVANIX.cfg", RemoteSettings + "COM1DEV=FD:" + std::to_string(pair[1]) + "\r\n");
    TestLine.Enabled = false;
    Idle.Backend = IdleBackend::Real;
    ClockUseReal();
    caller = Caller{pair[0], ""};
    std::thread side([&] {
      peer();
      close(pair[0]);
    });
    const int code = DoorMain("DOOR.SYS");
    side.join();
    close(pair[1]);
    return code;
  }
  // The board's signal once the menu is up: the call ends as for a hang-up,
  // with code 0, the log line and the caller saved, and nothing more is sent
  // on the lost line.
  void ExpectSignalEndsTheCall(int signal) {
    if (Pid > 0) {  // a door of a case before that never ended
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    Caller caller;
    ASSERT_NO_FATAL_FAILURE(StartDoorOnSocket(caller));
    kill(Pid, signal);
    caller.Received.clear();
    EXPECT_EQ(WaitForExit(&caller), 0);
    EXPECT_NE(ReadFile("TORVANIX.ERR").find("Ann Lee Dropped Carrier on "), std::string::npos);
    EXPECT_NE(ReadFile("TORVANIX.PLY").find("Ann Lee"), std::string::npos);
    EXPECT_EQ(caller.Received.find("Closing the "), std::string::npos);  // nothing after the loss
    close(caller.Fd);
  }
  pid_t Pid = -1;
};

TEST_F(RemoteCallTest, InProcessCallOnAnInheritedSocket) {
  Caller caller;
  std::atomic<bool> sawMenu{false};
  const int code = RunOnSocket(caller, [&] { sawMenu = caller.WaitForMenu(); });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(sawMenu) << caller.Received;
  EXPECT_NE(caller.Received.find(E + "[0;34;47mBegin the Game"), std::string::npos);
  EXPECT_NE(ReadFile("TORVANIX.ERR").find("Ann Lee Dropped Carrier on "), std::string::npos);
  EXPECT_TRUE(HasFile("TORVANIX.PLY"));  // the goodbye saved the caller
  EXPECT_FALSE(Port.Opened);
}

// A caller over TCP, whose client sends Enter as CR LF or CR NUL: every
// answer is taken, and the call plays to its end through the goodbye.
TEST_F(RemoteCallTest, InProcessCallWithEnterAsCrLfAndCrNul) {
  Caller caller;
  std::atomic<bool> played{false};
  const int code = RunOnSocket(caller, [&] {
    played = caller.WaitForMenu() && caller.Answer("Choice -=> ", 1, "B") &&
             caller.Answer("Select Machine To Use", 1, "1") &&
             caller.Answer("Coins To Insert", 1, "Q") &&
             caller.Answer("play again <y/N>?", 1, std::string("y\r\0", 3)) &&
             caller.Answer("Choice -=> ", 2, "B") &&
             caller.Answer("Select Machine To Use", 2, "1") &&
             caller.Answer("Coins To Insert", 2, "Q") &&
             caller.Answer("play again <y/N>?", 2, "n\r\n") && caller.Answer("Closing the ", 1, "");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(played) << caller.Received.substr(
      caller.Received.size() > 400 ? caller.Received.size() - 400 : 0);
  EXPECT_EQ(CountOf(caller.Received, "You leave today with $"), 2);
  EXPECT_FALSE(HasFile("TORVANIX.ERR"));  // no carrier was dropped
}

TEST_F(RemoteCallTest, RealDoorOnStandardInputAndOutputHangUp) {
  Caller caller;
  ASSERT_NO_FATAL_FAILURE(StartDoorOnSocket(caller));
  EXPECT_NE(caller.Received.find("Begin the Game"), std::string::npos);
  close(caller.Fd);
  EXPECT_EQ(WaitForExit(nullptr), 0);
  EXPECT_NE(ReadFile("TORVANIX.ERR").find("Ann Lee Dropped Carrier on "), std::string::npos);
  EXPECT_TRUE(HasFile("TORVANIX.PLY"));
}

// While the line is open a hang-up signal is the receive thread's to read:
// it wakes a door asleep on the line's wake-up descriptor as the line's own
// loss does, so no wait sleeps through it and no handler has to run.
TEST_F(RemoteCallTest, HangUpSignalWakesTheWaitsOnTheLine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  TestLine.Enabled = false;
  Port.Devices[1] = "FD:" + std::to_string(pair[1]);
  PortOpen(1, 0, 8, 0, 38400, 3);
  PortSetCarrierMode(1);
  pollfd wake{PortWakeDescriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&wake, 1, 0), 0);
  kill(getpid(), SIGHUP);
  EXPECT_EQ(poll(&wake, 1, 5000), 1);
  EXPECT_TRUE(PortCarrierLost());
  PortClose();
  for (int fd : pair) close(fd);
}

TEST_F(RemoteCallTest, RealDoorTakesSigtermAsCarrierLoss) {
  ExpectSignalEndsTheCall(SIGTERM);
}

// SIGHUP when the board hangs up, SIGINT and SIGQUIT from a key or a kill on
// the board's side: each is carrier loss, never the door's death.
TEST_F(RemoteCallTest, RealDoorTakesHangUpInterruptAndQuitAsCarrierLoss) {
  for (int signal : {SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    for (const char* name : {"TORVANIX.ERR", "TORVANIX.PLY"}) std::remove(name);
    ExpectSignalEndsTheCall(signal);
  }
}

TEST_F(RemoteCallTest, RealDoorOnItsOwnTerminalRunsHeadlessAndPutsTheTerminalBack) {
  WriteFile("TORVANIX.cfg", RemoteSettings);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  StartDoor(slave, true);
  Caller caller{master, ""};
  ASSERT_TRUE(caller.WaitForMenu()) << caller.Received;
  termios during{};
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw while the door runs
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  ASSERT_EQ(write(master, "Q", 1), 1);
  EXPECT_EQ(WaitForExit(&caller), 0);
  // The caller saw only the door's own bytes, never the sysop console.
  EXPECT_EQ(caller.Received.find(E + "[?1049h"), std::string::npos);
  EXPECT_NE(caller.Received.find("Closing the "), std::string::npos)
      << caller.Received.substr(caller.Received.size() - 300) << ReadFile("TORVANIX.ERR");
  EXPECT_TRUE(caller.Received.ends_with(E + "[5;l" + E + "[1;37;40m"));
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace torvanix::test
