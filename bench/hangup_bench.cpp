// How long the real door takes to save the caller and exit after the board
// hangs up: a board kills a door five seconds after hanging up, and the door
// means to be gone within one.
//
// EndOfCall: the hang-up at the menu, as end of file on the door's standard
// input/output or as SIGTERM. HangUpAtRandomMoments: 200 scripted calls
// (title, menu, the Dollar machine, spin after spin), several at a time, the
// caller on a pseudo-terminal or a socket pair, each hung up at a random
// moment in one of the five ways a call is lost (the line closed, SIGHUP,
// SIGTERM, SIGINT, SIGQUIT); the median and the worst time from hang-up to
// exit are reported, and a worst of a second or more is an error.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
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

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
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
    state.SetIterationTime(Seconds(Clock::now() - start).count());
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

// ---- Hang-ups at random moments of scripted calls ----

constexpr int CallCount = 200;
constexpr int CallsAtOnce = 16;  // mostly asleep in the door's waits
// The hang-up comes this long after the door's first byte, at random: from
// the star field through the title's holds, the menu and the machine choice
// to a string of spins.
constexpr double LatestHangUp = 22;
// A caller who skips the title presses the space bar this long into it, at
// random; the others watch it to its end (ten seconds).
constexpr double LatestSkip = 10;
// A person answers a prompt after a moment or after some thought: this long
// at most, at random (so that hang-ups come at the menu and the machine
// choice as well).
constexpr double LatestAnswer = 4;
constexpr double SpinEvery = 1.0;  // coins typed ahead, so the spins follow each other
const std::string MenuPrompt = "Choice -=> ";
const std::string MachinePrompt = "Select Machine To Use";
const std::string CoinPrompt = "Of Coins To Insert";
constexpr size_t Overlap = 32;  // longer than any prompt

enum class HangUpKind { CloseLine, Hup, Term, Int, Quit };
constexpr HangUpKind HangUpKinds[] = {HangUpKind::CloseLine, HangUpKind::Hup, HangUpKind::Term,
                                      HangUpKind::Int, HangUpKind::Quit};
constexpr const char* HangUpNames[] = {"line closed", "SIGHUP", "SIGTERM", "SIGINT", "SIGQUIT"};
constexpr int HangUpSignals[] = {0, SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// Where in the call the hang-up came.
enum Phase { InTitle, AtMenuOrChoice, InGame, PhaseCount };
constexpr const char* PhaseNames[] = {"the title", "the menu or machine choice", "the game"};

// One call: the door, the caller's script, the hang-up and the exit.
struct Call {
  Door Line;
  int Exited = -1;  // a pidfd, readable once the door has exited
  bool Terminal = false;
  int Kind = 0;            // index into HangUpKinds
  double HangUpAfter = 0;  // seconds after the first byte
  double SkipAfter = 0;    // seconds into the title; past LatestSkip: never
  double AnswerDelay = 0;  // seconds from a prompt to its answer
  bool GotFirstByte = false;
  Clock::time_point FirstByte;
  std::string Tail;    // the last bytes the door sent, where a prompt may have begun
  int MenusShown = 0;  // the prompts seen so far, and those answered
  int MenusAnswered = 0;
  int MachinesShown = 0;
  int MachinesAnswered = 0;
  bool CoinsShown = false;
  bool Spinning = false;
  Clock::time_point NextKey;
  std::string KeyDue;  // the answer waiting for NextKey
  bool HungUp = false;
  bool MenuSeenBeforeHangUp = false;
  Phase HungUpIn = InTitle;
  Clock::time_point HangUpAt;
  Clock::time_point ExitAt;
  int Status = 0;
  bool Done = false;
};

struct Outcome {
  std::vector<double> Latencies;  // seconds from hang-up to exit
  std::vector<double> WorstOfKind{0, 0, 0, 0, 0};
  std::vector<double> WorstInPhase{0, 0, 0};
  std::vector<int> InPhase{0, 0, 0};
  std::vector<std::string> Faults;
};

int OpenExitWatch(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

double Since(Clock::time_point then, Clock::time_point now) {
  return Seconds(now - then).count();
}

void Type(Call& call, const std::string& keys) {
  if (call.Line.Caller >= 0) (void)!write(call.Line.Caller, keys.data(), keys.size());
}

void HangUp(Call& call) {
  call.HungUp = true;
  call.MenuSeenBeforeHangUp = call.MenusShown > 0;
  call.HungUpIn = call.CoinsShown ? InGame : call.MenusShown > 0 ? AtMenuOrChoice : InTitle;
  call.HangUpAt = Clock::now();
  if (HangUpKinds[call.Kind] == HangUpKind::CloseLine) {
    close(call.Line.Caller);
    call.Line.Caller = -1;
  } else {
    kill(call.Line.Pid, HangUpSignals[call.Kind]);
  }
}

int CountOf(const std::string& bytes, const std::string& text) {
  int count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++count;
  }
  return count;
}

// A prompt's new showing gets its answer a moment later.
void Answer(Call& call, int shown, int& answered, const std::string& key, Clock::time_point now) {
  if (shown <= answered) return;
  answered = shown;
  call.KeyDue = key;
  call.NextKey = now + std::chrono::duration_cast<Clock::duration>(Seconds(call.AnswerDelay));
}

// The caller's side of the script, played as the door's texts come.
void PlayScript(Call& call, Clock::time_point now) {
  if (!call.GotFirstByte || call.HungUp) return;
  const double intoCall = Since(call.FirstByte, now);
  if (intoCall >= call.HangUpAfter) return HangUp(call);
  if (call.SkipAfter < LatestSkip && intoCall >= call.SkipAfter && call.MenusShown == 0) {
    Type(call, " ");
    call.SkipAfter = LatestSkip;  // once
  }
  Answer(call, call.MenusShown, call.MenusAnswered, "B", now);
  Answer(call, call.MachinesShown, call.MachinesAnswered, "1", now);
  if (!call.Spinning && call.CoinsShown) {
    call.Spinning = true;
    call.KeyDue = "5";
    call.NextKey = now;
  }
  if (!call.KeyDue.empty() && now >= call.NextKey) {
    Type(call, call.KeyDue);
    call.KeyDue.clear();
    if (call.Spinning) {
      call.KeyDue = "5";
      call.NextKey = now + std::chrono::duration_cast<Clock::duration>(Seconds(SpinEvery));
    }
  }
}

void ReadFromDoor(Call& call, Clock::time_point now) {
  char chunk[8192];
  for (;;) {
    const ssize_t n = read(call.Line.Caller, chunk, sizeof chunk);
    if (n <= 0) return;
    if (!call.GotFirstByte) {
      call.GotFirstByte = true;
      call.FirstByte = now;
    }
    // Prompts are counted in what came after the tail of what came before,
    // so that one split between two reads still counts once.
    const std::string& before = call.Tail;
    const std::string recent = before + std::string(chunk, static_cast<size_t>(n));
    call.MenusShown += CountOf(recent, MenuPrompt) - CountOf(before, MenuPrompt);
    call.MachinesShown += CountOf(recent, MachinePrompt) - CountOf(before, MachinePrompt);
    call.CoinsShown = call.CoinsShown || recent.find(CoinPrompt) != std::string::npos;
    call.Tail = recent.substr(recent.size() > Overlap ? recent.size() - Overlap : 0);
  }
}

// What the exit left behind: code 0, the log line, the caller saved.
void Judge(const Call& call, Outcome& outcome) {
  const std::string name = std::string(HangUpNames[call.Kind]) + " at " +
                           std::to_string(call.HangUpAfter).substr(0, 5) + " s";
  if (!call.HungUp) {
    outcome.Faults.push_back(name + ": the door ended before the hang-up");
    return;
  }
  const double latency = Since(call.HangUpAt, call.ExitAt);
  outcome.Latencies.push_back(latency);
  outcome.WorstOfKind[call.Kind] = std::max(outcome.WorstOfKind[call.Kind], latency);
  outcome.WorstInPhase[call.HungUpIn] = std::max(outcome.WorstInPhase[call.HungUpIn], latency);
  ++outcome.InPhase[call.HungUpIn];
  if (WIFSIGNALED(call.Status))
    outcome.Faults.push_back(name + ": killed by " + strsignal(WTERMSIG(call.Status)));
  else if (WEXITSTATUS(call.Status) != 0)
    outcome.Faults.push_back(name + ": exit code " + std::to_string(WEXITSTATUS(call.Status)));
  const fs::path directory = call.Line.Directory;
  if (Read(directory / "TORVANIX.ERR").find("Bench Caller Dropped Carrier on ") ==
      std::string::npos)
    outcome.Faults.push_back(name + ": no carrier line in TORVANIX.ERR");
  if (call.MenuSeenBeforeHangUp &&
      Read(directory / "TORVANIX.PLY").find("Bench Caller") == std::string::npos)
    outcome.Faults.push_back(name + ": the caller was not saved");
}

Call StartCall(int index, std::mt19937& random) {
  Call call;
  call.Terminal = index % 2 == 1;
  call.Kind = (index / 2) % 5;
  call.HangUpAfter = std::uniform_real_distribution<double>(0, LatestHangUp)(random);
  const bool skips = std::bernoulli_distribution(0.5)(random);
  call.SkipAfter =
      skips ? std::uniform_real_distribution<double>(0, LatestSkip)(random) : LatestSkip;
  call.AnswerDelay = std::uniform_real_distribution<double>(0.15, LatestAnswer)(random);
  call.Line = StartDoor(call.Terminal);
  if (call.Line.Caller >= 0) fcntl(call.Line.Caller, F_SETFL, O_NONBLOCK);
  call.Exited = call.Line.Pid > 0 ? OpenExitWatch(call.Line.Pid) : -1;
  return call;
}

void Finish(Call& call, Clock::time_point now, Outcome& outcome) {
  call.ExitAt = now;
  waitpid(call.Line.Pid, &call.Status, 0);
  if (call.Line.Caller >= 0) ReadFromDoor(call, call.ExitAt);
  Judge(call, outcome);
  if (call.Line.Caller >= 0) close(call.Line.Caller);
  close(call.Exited);
  fs::remove_all(call.Line.Directory);
  call.Done = true;
}

// One pass over the running calls: waits for the door's bytes or exits at
// most 5 ms, then plays each script.
void Serve(std::vector<Call>& calls, Outcome& outcome) {
  std::vector<pollfd> fds;
  for (const Call& call : calls) {
    fds.push_back({call.Exited, POLLIN, 0});
    fds.push_back({call.Line.Caller, POLLIN, 0});
  }
  poll(fds.data(), fds.size(), 5);
  const auto now = Clock::now();
  for (size_t i = 0; i < calls.size(); ++i) {
    Call& call = calls[i];
    if ((fds[2 * i].revents & POLLIN) != 0) {
      Finish(call, now, outcome);
      continue;
    }
    if (call.Line.Caller >= 0 && fds[2 * i + 1].revents != 0) ReadFromDoor(call, now);
    PlayScript(call, now);
  }
  std::erase_if(calls, [](const Call& call) { return call.Done; });
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void HangUpAtRandomMoments(benchmark::State& state) {
  for (auto _ : state) {
    std::mt19937 random(20261223);
    Outcome outcome;
    std::vector<Call> calls;
    int started = 0;
    while (started < CallCount || !calls.empty()) {
      while (started < CallCount && static_cast<int>(calls.size()) < CallsAtOnce) {
        calls.push_back(StartCall(started++, random));
        if (calls.back().Exited < 0) {
          state.SkipWithError("a door could not be started or watched");
          return;
        }
      }
      Serve(calls, outcome);
    }
    const double median = Percentile(outcome.Latencies, 0.5);
    const double worst = Percentile(outcome.Latencies, 1.0);
    state.counters["hang_ups"] = static_cast<double>(outcome.Latencies.size());
    state.counters["median_ms"] = median * 1000;
    state.counters["p90_ms"] = Percentile(outcome.Latencies, 0.9) * 1000;
    state.counters["worst_ms"] = worst * 1000;
    std::printf("hang-up to exit over %zu hang-ups: median %.1f ms, worst %.1f ms\n",
                outcome.Latencies.size(), median * 1000, worst * 1000);
    for (size_t kind = 0; kind < outcome.WorstOfKind.size(); ++kind)
      std::printf("  worst after %-11s %.1f ms\n", HangUpNames[kind],
                  outcome.WorstOfKind[kind] * 1000);
    for (int phase = 0; phase < PhaseCount; ++phase)
      std::printf("  %3d in %-27s worst %.1f ms\n", outcome.InPhase[phase], PhaseNames[phase],
                  outcome.WorstInPhase[phase] * 1000);
    for (const std::string& fault : outcome.Faults) std::printf("  fault: %s\n", fault.c_str());
    if (!outcome.Faults.empty()) state.SkipWithError("a hang-up did not end the call cleanly");
    if (worst >= ExitGoal) state.SkipWithError("a hang-up took a second or more to end the call");
  }
}

BENCHMARK(HangUpAtRandomMoments)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace torvanix

BENCHMARK_MAIN();
