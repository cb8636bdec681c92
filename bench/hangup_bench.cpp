// How long the real door takes to save the caller and exit after the board
// hangs up: a board kills a door five seconds after hanging up, and the door
// means to be gone within one.
//
// EndOfCall: the hang-up at the menu, as end of file on the door's standard
// input/output or as SIGTERM. Hang-ups at random moments of whole calls, with
// what they leave behind judged, are the soak's (make soak).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace torvanix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const char* const DoorSys =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nBench Caller\r\nTOWN\r\n\r\n\r\n"
    "\r\n20\r\n1\r\n01-01-2026\r\n1800\r\n30\r\nGR\r\n";
const char* const Settings = "BBSNAME=Bench Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n";

// The exit a board waits for, and what it allows at most.
constexpr double ExitGoal = 1.0;

struct Door {
  pid_t Pid = -1;
  int Caller = -1;
  std::string Directory;
};

void Write(const fs::path& path, const char* text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The door in a fresh directory, its standard input and output the line:
// one end of a socket pair, or a pseudo-terminal that is also its
// controlling terminal. Door::Caller is the caller's end.
Door StartDoor(bool terminal) {
  Door door;
  char pattern[] = "/tmp/torvanix-bench-XXXXXX";
  door.Directory = mkdtemp(pattern);
  Write(fs::path(door.Directory) / "DOOR.SYS", DoorSys);
  Write(fs::path(door.Directory) / "TORVANIX.cfg", Settings);
  int line = -1;
  if (terminal) {
    door.Caller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (door.Caller < 0 || grantpt(door.Caller) != 0 || unlockpt(door.Caller) != 0) return door;
    line = open(ptsname(door.Caller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return door;
    door.Caller = pair[0];
    line = pair[1];
  }
  door.Pid = fork();
  if (door.Pid == 0) {
    setsid();
    if (terminal) ioctl(line, TIOCSCTTY, 0);
    dup2(line, STDIN_FILENO);
    dup2(line, STDOUT_FILENO);
    if (chdir(door.Directory.c_str()) == 0)
      execl(TORVANIX_BINARY, TORVANIX_BINARY, "DOOR.SYS", nullptr);
    _exit(127);
  }
  close(line);
  return door;
}

// Reads until the menu's prompt has come, answering the title with spaces.
bool WaitForMenu(const Door& door) {
  std::string received;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end && received.find("Choice -=> ") == std::string::npos) {
    if (write(door.Caller, " ", 1) != 1) return false;
    pollfd p{door.Caller, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(door.Caller, chunk, sizeof chunk);
    if (n <= 0) return false;
    received.append(chunk, static_cast<size_t>(n));
  }
  return received.find("Choice -=> ") != std::string::npos;
}

void EndOfCall(benchmark::State& state, bool signal) {
  double worst = 0;
  for (auto _ : state) {
    Door door = StartDoor(false);
    if (!WaitForMenu(door)) state.SkipWithError("the door never showed its menu");
    const auto start = Clock::now();
    if (signal) {
      kill(door.Pid, SIGTERM);
    } else {
      close(door.Caller);
    }
    waitpid(door.Pid, nullptr, 0);
    const double took = Seconds(Clock::now() - start).count();
    worst = std::max(worst, took);
    state.SetIterationTime(took);
    if (signal) close(door.Caller);
    fs::remove_all(door.Directory);
  }
  std::printf("FIGURE hangup_%s_exit_worst_ms %.1f target<%.0f\n", signal ? "sigterm" : "eof",
              worst * 1000, ExitGoal * 1000);
}

BENCHMARK_CAPTURE(EndOfCall, hang_up, false)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EndOfCall, sigterm, true)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvanix

BENCHMARK_MAIN();
