// The CPU time a door costs while it waits at the main menu: the real binary
// is started on a pseudo-terminal, logged on, and left at the menu for ten
// seconds while its user and system time are read from /proc. A door whose
// waits yield the processor shows well under one per cent of one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

constexpr std::chrono::seconds IdleTime{10};

// utime plus stime of a process, in clock ticks; -1 when it cannot be read.
long long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const size_t nameEnd = stat.rfind(')');  // the name may hold blanks and brackets
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;  // state to cmajflt
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  return fields ? user + system : -1;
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

void MenuIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    PtyTerminal term;
    std::string error;
    if (!StartAtMenu(term, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const long long before = CpuTicks(term.Pid);
    const auto start = std::chrono::steady_clock::now();
    PtyPumpFor(term, IdleTime);
    const long long after = CpuTicks(term.Pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before < 0 || after < 0 || term.Exited) {
      state.SkipWithError("the door's CPU time could not be read at the menu");
      break;
    }
    state.SetIterationTime(wall);
    const double cpu =
        static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
    state.counters["cpu_seconds"] = cpu;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    if (!Quit(term, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

BENCHMARK(MenuIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace torvanix::test

BENCHMARK_MAIN();
