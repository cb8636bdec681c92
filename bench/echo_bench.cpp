// How fast a typed key comes back: the real door beside `cat` on a raw
// pseudo-terminal in the same run, key for key in turn, at two line prompts:
// a LOCAL game's name prompt (the key typed at the console, the echo drawn
// there) and a remote call's "Press ENTER" line of the instructions (the
// key and its echo on the caller's line, a raw pseudo-terminal handed over
// as standard input and output, the call headless). TORVANIX_ECHO_KEYS keys
// each, 1000 by default; a letter and a backspace by turns, so the line never
// fills. The time is from writing the key to the first byte of its echo.
// The door and cat share one processor, so that neither is favoured by
// where the scheduler happened to leave it.
// The goal: the door's median within 1.25 times and its 99th percentile
// within 2 times those of cat. Each figure is printed with the machine's
// load average as the run ended, for the noise it stands in.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/echo_figures.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double MedianGoal = 1.25;
constexpr double WorstGoal = 2.0;  // at the 99th percentile
constexpr int EchoTimeoutMs = 2000;

int KeyCount() {
  const char* keys = std::getenv("TORVANIX_ECHO_KEYS");
  return keys != nullptr ? std::max(2, std::atoi(keys)) : 1000;
}

// Reads what waits on the terminal until it has been quiet a moment, so that
// one key's echo is not taken for the next one's.
void Drain(int fd) {
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 5) > 0 && read(fd, buffer, sizeof buffer) > 0) {
  }
}

// Microseconds from the key to the first byte back; negative when none came.
double EchoMicroseconds(int fd, char key) {
  Drain(fd);
  const auto start = SteadyClock::now();
  if (write(fd, &key, 1) != 1) return -1;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, EchoTimeoutMs) <= 0) return -1;
  const auto echoed = SteadyClock::now();
  char byte = 0;
  if (read(fd, &byte, 1) != 1) return -1;
  return std::chrono::duration<double, std::micro>(echoed - start).count();
}

// CPU time of a process's first thread, in nanoseconds (the door's console
// and its waits run there).
long long CpuNanoseconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long long running = 0;
  schedstat >> running;
  return running;
}

struct Cat {
  pid_t Pid = -1;
  int Fd = -1;
};

Cat StartCat() {
  termios raw{};
  cfmakeraw(&raw);  // no echo by the terminal: cat itself sends the key back
  Cat cat;
  cat.Pid = forkpty(&cat.Fd, nullptr, &raw, nullptr);
  if (cat.Pid == 0) {
    execlp("cat", "cat", static_cast<char*>(nullptr));
    _exit(127);
  }
  return cat;
}

bool StartAtNamePrompt(PtyTerminal& term, std::string& error) {
  PtyOptions options;
  options.Binary = TORVANIX_BINARY;
  options.Arguments = {"LOCAL"};
  options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg"};
  if (!PtyStart(term, options, error)) return false;
  if (!PtyWaitForText(term, "Enter your name -=> ? ")) {
    error = "the door did not ask for a name:\n" + PtyScreenDump(term);
    return false;
  }
  return true;
}

// The remote call's drop file: COM1 (the line on standard input and output),
// an hour's time, ANSI.
constexpr const char* RemoteDoorSys =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAnn Lee\r\nTOWN\r\n\r\n\r\n"
    "\r\n20\r\n1\r\n01-01-2026\r\n3600\r\n60\r\nGR\r\n";

// Reads what the caller's side gets until it holds the text; false on a
// time-out of ten seconds.
bool CallerWaitsFor(int fd, const std::string& text, std::string& seen) {
  const auto end = SteadyClock::now() + std::chrono::seconds(10);
  char buffer[4096];
  while (seen.find(text) == std::string::npos) {
    if (SteadyClock::now() > end) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// A remote call at the instructions' "Press ENTER" line: callerFd is the
// caller's side of the line.
bool StartAtRemoteLinePrompt(PtyTerminal& term, int& callerFd, std::string& error) {
  termios raw{};
  cfmakeraw(&raw);
  int lineFd = -1;
  if (openpty(&callerFd, &lineFd, nullptr, &raw, nullptr) != 0) {
    error = "no pseudo-terminal for the caller's line";
    return false;
  }
  char pattern[] = "/tmp/torvanix-echo-XXXXXX";
  const std::string files = mkdtemp(pattern);
  std::ofstream(files + "/DOOR.SYS", std::ios::binary) << RemoteDoorSys;
  PtyOptions options;
  options.Binary = TORVANIX_BINARY;
  options.Arguments = {"DOOR.SYS"};
  options.LineFd = lineFd;
  options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg",
                         std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS", files + "/DOOR.SYS"};
  const bool started = PtyStart(term, options, error);
  close(lineFd);
  unlink((files + "/DOOR.SYS").c_str());
  rmdir(files.c_str());
  if (!started) return false;
  std::string seen;
  const char space = ' ', instructions = 'I';
  if (!CallerWaitsFor(callerFd, "Present", seen) || write(callerFd, &space, 1) != 1 ||
      !CallerWaitsFor(callerFd, "Choice -=> ", seen) || write(callerFd, &instructions, 1) != 1 ||
      !CallerWaitsFor(callerFd, " to end.", seen)) {
    error = "the remote call never reached a line prompt; the caller saw:\n" + seen;
    return false;
  }
  return true;
}

void Report(const char* where, const Percentiles& door, const Percentiles& cat, size_t keys,
            double doorCpu, double catCpu) {
  const double median = door.Median / cat.Median;
  const double p99 = door.P99 / cat.P99;
  const std::string load = LoadAverage();
  std::printf(
      "%s: key to echo over %zu keys: door median %.0f us, p99 %.0f us; cat median %.0f us,"
      " p99 %.0f us; ratio median %.2f (goal within %.2f), p99 %.2f (goal within %.1f);"
      " load %s\n",
      where, keys, door.Median, door.P99, cat.Median, cat.P99, median, MedianGoal, p99, WorstGoal,
      load.c_str());
  std::printf("%s: CPU a key: door %.1f us, cat %.1f us\n", where, doorCpu, catCpu);
  const auto figure = [&](const char* name, const char* format, double value, const char* target) {
    std::printf("FIGURE echo_%s_%s ", where, name);
    std::printf(format, value);
    std::printf(" %s %s\n", target, load.c_str());
  };
  figure("door_cpu_per_key_us", "%.1f", doorCpu, "reference");
  figure("cat_cpu_per_key_us", "%.1f", catCpu, "reference");
  figure("door_median_us", "%.0f", door.Median, "reference");
  figure("door_p99_us", "%.0f", door.P99, "reference");
  figure("cat_median_us", "%.0f", cat.Median, "reference");
  figure("cat_p99_us", "%.0f", cat.P99, "reference");
  figure("median_ratio", "%.2f", median, "target<=1.25");
  figure("p99_ratio", "%.2f", p99, "target<=2.0");
}

// The door and cat on one processor, the one the pairing starts on. Left
// where each settled, one may wake on the benchmark's own processor, just
// idle, and the other on one long asleep: tens of microseconds a key
// between them, so that cat beside a second cat measured from 0.77 to 1.31
// times its time from run to run; on one processor, 1.00 to 1.02.
void ShareOneProcessor(pid_t door, pid_t cat) {
  const int processor = sched_getcpu();
  if (processor < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  sched_setaffinity(door, sizeof one, &one);
  sched_setaffinity(cat, sizeof one, &one);
}

// The door's echo on doorFd, key for key with cat's in turn; false (with
// the reason) when either did not echo.
bool PairedEcho(const char* where, int doorFd, pid_t doorPid, std::string& error) {
  const Cat cat = StartCat();
  ShareOneProcessor(doorPid, cat.Pid);
  std::vector<double> door;
  std::vector<double> echoed;
  const int keys = KeyCount();
  const long long doorBefore = CpuNanoseconds(doorPid);
  const long long catBefore = CpuNanoseconds(cat.Pid);
  for (int i = 0; i < keys; ++i) {
    const char key = i % 2 == 0 ? 'a' : '\b';
    const double byDoor = EchoMicroseconds(doorFd, key);
    const double byCat = EchoMicroseconds(cat.Fd, key);
    if (byDoor < 0 || byCat < 0) {
      error = byDoor < 0 ? "the door did not echo a key" : "cat did not echo a key";
      break;
    }
    door.push_back(byDoor);
    echoed.push_back(byCat);
  }
  const double doorCpu = static_cast<double>(CpuNanoseconds(doorPid) - doorBefore) / 1000.0 / keys;
  const double catCpu = static_cast<double>(CpuNanoseconds(cat.Pid) - catBefore) / 1000.0 / keys;
  kill(cat.Pid, SIGKILL);
  waitpid(cat.Pid, nullptr, 0);
  close(cat.Fd);
  if (!error.empty()) return false;
  Report(where, PercentilesOf(door), PercentilesOf(echoed), door.size(), doorCpu, catCpu);
  return true;
}

void LocalKeyToEcho(benchmark::State& state) {
  for (auto _ : state) {
    PtyTerminal term;
    std::string error;
    const bool ran =
        StartAtNamePrompt(term, error) && PairedEcho("local", term.MasterFd, term.Pid, error);
    PtyStop(term);
    if (!ran) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

void RemoteKeyToEcho(benchmark::State& state) {
  for (auto _ : state) {
    PtyTerminal term;
    int callerFd = -1;
    std::string error;
    const bool ran = StartAtRemoteLinePrompt(term, callerFd, error) &&
                     PairedEcho("remote", callerFd, term.Pid, error);
    PtyStop(term);
    if (callerFd >= 0) close(callerFd);
    if (!ran) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

BENCHMARK(LocalKeyToEcho)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoteKeyToEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvanix::test

BENCHMARK_MAIN();
