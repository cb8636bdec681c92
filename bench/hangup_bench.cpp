// How long the real door takes to save the caller and exit after the board
// hangs up (end of file on its standard input/output) or sends SIGTERM: a
// board kills a door five seconds after hanging up, so this must stay far
// below that.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace torvanix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const DoorSys =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nBench Caller\r\nTOWN\r\n\r\n\r\n"
    "\r\n20\r\n1\r\n01-01-2026\r\n1800\r\n30\r\nGR\r\n";
const char* const Settings = "BBSNAME=Bench Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n";

struct Door {
  pid_t Pid = -1;
  int Caller = -1;
  std::string Directory;
};

void Write(const fs::path& path, const char* text) {
  std::ofstream(path, std::ios::binary) << text;
}

Door StartDoor() {
  Door door;
  char pattern[] = "/tmp/torvanix-bench-XXXXXX";
  door.Directory = mkdtemp(pattern);
  Write(fs::path(door.Directory) / "DOOR.SYS", DoorSys);
  Write(fs::path(door.Directory) / "TORVANIX.cfg", Settings);
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  door.Pid = fork();
  if (door.Pid == 0) {
    setsid();
    dup2(pair[1], STDIN_FILENO);
    dup2(pair[1], STDOUT_FILENO);
    if (chdir(door.Directory.c_str()) == 0)
      execl(TORVANIX_BINARY, TORVANIX_BINARY, "DOOR.SYS", nullptr);
    _exit(127);
  }
  close(pair[1]);
  door.Caller = pair[0];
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
  for (auto _ : state) {
    Door door = StartDoor();
    if (!WaitForMenu(door)) state.SkipWithError("the door never showed its menu");
    const auto start = Clock::now();
    if (signal) {
      kill(door.Pid, SIGTERM);
    } else {
      close(door.Caller);
    }
    waitpid(door.Pid, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (signal) close(door.Caller);
    fs::remove_all(door.Directory);
  }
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
