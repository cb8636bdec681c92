// What a door costs while it waits at the main menu, beside what a sleeping
// process costs on the same machine in the same run: the real binary is
// started on a pseudo-terminal, logged on and left at the menu, and `sleep`
// is started beside it; over the same seconds (TORVANIX_IDLE_SECONDS, 30 by
// default) the CPU time each spends (/proc/PID/task/*/schedstat, in
// nanoseconds) and the times it wakes (voluntary context switches, from
// /proc/PID/task/*/status) are read, over all their threads. The goal: under
// 0.02 % of one core and at most one wake-up a second.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

constexpr double CpuGoalPercent = 0.02;
constexpr double WakeUpGoalPerSecond = 1.0;

std::chrono::seconds IdleTime() {
  const char* seconds = std::getenv("TORVANIX_IDLE_SECONDS");
  return std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 30);
}

std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return tasks;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') tasks.push_back(dir + "/" + entry->d_name);
  }
  closedir(listing);
  return tasks;
}

// CPU time and wake-ups of every thread of a process, summed.
struct Usage {
  long long CpuNanoseconds = 0;
  long long WakeUps = 0;
  bool Valid = false;
};

Usage UsageOf(pid_t pid) {
  Usage usage;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream schedstat(task + "/schedstat");
    long long running = 0;
    if (!(schedstat >> running)) return usage;
    usage.CpuNanoseconds += running;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        usage.WakeUps += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
    usage.Valid = true;
  }
  return usage;
}

bool StartAtMenu(PtyTerminal& term, std::string& error) {
  PtyOptions options;
  options.Binary = TORVANIX_BINARY;
  options.Arguments = {"LOCAL"};
  options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg"};
  if (!PtyStart(term, options, error)) return false;
  // The space bar skips the title that comes before the menu.
  if (!PtyWaitForText(term, "Enter your name -=> ? ") || !PtyType(term, "john smith\r") ||
      !PtyWaitForText(term, "Present") || !PtyType(term, " ") ||
      !PtyWaitForText(term, "Choice -=> ")) {
    error = "the door did not reach the menu:\n" + PtyScreenDump(term);
    return false;
  }
  return true;
}

bool Quit(PtyTerminal& term, std::string& error) {
  if (PtyType(term, "q") && PtyWaitForExit(term) && PtyExitCode(term) == 0) return true;
  error = "the door did not quit cleanly:\n" + PtyScreenDump(term);
  return false;
}

pid_t StartSleeper() {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "3600", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

struct Figures {
  double CpuPercent = 0;
  double WakeUpsPerSecond = 0;
};

Figures Between(const Usage& before, const Usage& after, double wall) {
  return {100.0 * static_cast<double>(after.CpuNanoseconds - before.CpuNanoseconds) / 1e9 / wall,
          static_cast<double>(after.WakeUps - before.WakeUps) / wall};
}

void Report(const Figures& door, const Figures& sleeper, double wall) {
  std::printf(
      "idle node at the menu over %.0f s: door %.5f %% of a core, %.3f wake-ups/s;"
      " sleep %.5f %%, %.3f wake-ups/s (goal under %.2f %%, at most %.0f wake-up/s)\n",
      wall, door.CpuPercent, door.WakeUpsPerSecond, sleeper.CpuPercent, sleeper.WakeUpsPerSecond,
      CpuGoalPercent, WakeUpGoalPerSecond);
  std::printf("FIGURE idle_cpu_percent %.5f target<%.2f\n", door.CpuPercent, CpuGoalPercent);
  std::printf("FIGURE idle_wakeups_per_second %.3f target<=%.0f\n", door.WakeUpsPerSecond,
              WakeUpGoalPerSecond);
  std::printf("FIGURE sleep_cpu_percent %.5f reference\n", sleeper.CpuPercent);
  std::printf("FIGURE sleep_wakeups_per_second %.3f reference\n", sleeper.WakeUpsPerSecond);
}

void MenuIdle(benchmark::State& state) {
  for (auto _ : state) {
    PtyTerminal term;
    std::string error;
    if (!StartAtMenu(term, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const pid_t sleeper = StartSleeper();
    // The sleeper settles (exec, loading) before it is measured.
    PtyPumpFor(term, std::chrono::milliseconds(500));
    const Usage doorBefore = UsageOf(term.Pid);
    const Usage sleepBefore = UsageOf(sleeper);
    const auto start = std::chrono::steady_clock::now();
    PtyPumpFor(term, IdleTime());
    const Usage doorAfter = UsageOf(term.Pid);
    const Usage sleepAfter = UsageOf(sleeper);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    if (!doorBefore.Valid || !doorAfter.Valid || !sleepAfter.Valid || term.Exited) {
      state.SkipWithError("the CPU time could not be read at the menu");
      break;
    }
    state.SetIterationTime(wall);
    const Figures door = Between(doorBefore, doorAfter, wall);
    const Figures asleep = Between(sleepBefore, sleepAfter, wall);
    state.counters["cpu_percent"] = door.CpuPercent;
    state.counters["wakeups_per_s"] = door.WakeUpsPerSecond;
    state.counters["sleep_cpu_percent"] = asleep.CpuPercent;
    Report(door, asleep, wall);
    if (!Quit(term, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

BENCHMARK(MenuIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace torvanix::test

BENCHMARK_MAIN();
