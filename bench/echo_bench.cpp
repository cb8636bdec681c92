// How fast a typed key comes back on the screen: the real door at its local
// name prompt on a pseudo-terminal, beside `cat` on a raw pseudo-terminal in
// the same run, key for key in turn (TORVANIX_ECHO_KEYS keys each, 400 by
// default; a letter and a backspace by turns, so the line never fills). The
// time is from writing the key to the first byte of its echo. The goal: the
// door's median within 1.5 times and its 99th percentile within 2 times
// those of cat.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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

#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double MedianGoal = 1.5;
constexpr double WorstGoal = 2.0;  // at the 99th percentile
constexpr int EchoTimeoutMs = 2000;

int KeyCount() {
  const char* keys = std::getenv("TORVANIX_ECHO_KEYS");
  return keys != nullptr ? std::max(2, std::atoi(keys)) : 400;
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

struct Percentiles {
  double Median = 0;
  double P99 = 0;
};

Percentiles PercentilesOf(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double fraction) {
    return times[std::min(times.size() - 1, static_cast<size_t>(fraction * times.size()))];
  };
  return {at(0.5), at(0.99)};
}

void Report(const Percentiles& door, const Percentiles& cat, size_t keys, double doorCpu,
            double catCpu) {
  const double median = door.Median / cat.Median;
  const double p99 = door.P99 / cat.P99;
  std::printf(
      "key to echo over %zu keys: door median %.0f us, p99 %.0f us; cat median %.0f us,"
      " p99 %.0f us; ratio median %.2f (goal within %.1f), p99 %.2f (goal within %.1f)\n",
      keys, door.Median, door.P99, cat.Median, cat.P99, median, MedianGoal, p99, WorstGoal);
  std::printf("CPU a key: door %.1f us, cat %.1f us\n", doorCpu, catCpu);
  std::printf("FIGURE echo_door_cpu_per_key_us %.1f reference\n", doorCpu);
  std::printf("FIGURE echo_cat_cpu_per_key_us %.1f reference\n", catCpu);
  std::printf("FIGURE echo_door_median_us %.0f reference\n", door.Median);
  std::printf("FIGURE echo_door_p99_us %.0f reference\n", door.P99);
  std::printf("FIGURE echo_cat_median_us %.0f reference\n", cat.Median);
  std::printf("FIGURE echo_cat_p99_us %.0f reference\n", cat.P99);
  std::printf("FIGURE echo_median_ratio %.2f target<=%.1f\n", median, MedianGoal);
  std::printf("FIGURE echo_p99_ratio %.2f target<=%.1f\n", p99, WorstGoal);
}

void KeyToEcho(benchmark::State& state) {
  for (auto _ : state) {
    PtyTerminal term;
    std::string error;
    if (!StartAtNamePrompt(term, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const Cat cat = StartCat();
    std::vector<double> door;
    std::vector<double> echoed;
    const int keys = KeyCount();
    const long long doorBefore = CpuNanoseconds(term.Pid);
    const long long catBefore = CpuNanoseconds(cat.Pid);
    for (int i = 0; i < keys; ++i) {
      const char key = i % 2 == 0 ? 'a' : '\b';
      const double byDoor = EchoMicroseconds(term.MasterFd, key);
      const double byCat = EchoMicroseconds(cat.Fd, key);
      if (byDoor < 0 || byCat < 0) {
        error = byDoor < 0 ? "the door did not echo a key" : "cat did not echo a key";
        break;
      }
      door.push_back(byDoor);
      echoed.push_back(byCat);
    }
    const double doorCpu =
        static_cast<double>(CpuNanoseconds(term.Pid) - doorBefore) / 1000.0 / keys;
    const double catCpu = static_cast<double>(CpuNanoseconds(cat.Pid) - catBefore) / 1000.0 / keys;
    kill(cat.Pid, SIGKILL);
    waitpid(cat.Pid, nullptr, 0);
    close(cat.Fd);
    PtyStop(term);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    const Percentiles byDoor = PercentilesOf(door);
    const Percentiles byCat = PercentilesOf(echoed);
    state.counters["door_median_us"] = byDoor.Median;
    state.counters["cat_median_us"] = byCat.Median;
    Report(byDoor, byCat, door.size(), doorCpu, catCpu);
  }
}

BENCHMARK(KeyToEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvanix::test

BENCHMARK_MAIN();
