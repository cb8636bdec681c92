// The soak: the real door binary played by scripted callers for minutes at a
// time and broken at random moments, the way a busy board breaks it: calls
// hung up in each of the ways a call is lost, eight nodes at once on one door
// directory, doors killed with -9, a disk that fills during the goodbye, and
// set-up files that are links, FIFOs, devices or read-only. Every outcome is
// judged from what the door left behind (its exit, TORVANIX.ERR, the record
// files) and the run ends with a table of figures; the exit code is 1 when
// any check failed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "soak/soak.h"
#include "tests/e2e/caller_terminal.h"

namespace torvanix::soak {

namespace fs = std::filesystem;

// ---- Files ----

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string DoorSys(const std::string& name, int node) {
  return "COM1:\r\n38400\r\n8\r\n" + std::to_string(node) + "\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n" +
         name + "\r\nTOWN\r\n\r\n\r\n\r\n20\r\n1\r\n01-01-2026\r\n1800\r\n30\r\nGR\r\n";
}

const char* const Settings = "BBSNAME=Soak Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n";

fs::path NewDoorDirectory(const fs::path& under) {
  std::string pattern = (under / "torvanix-soak-XXXXXX").string();
  const fs::path directory = mkdtemp(pattern.data());
  WriteAll(directory / "TORVANIX.cfg", Settings);
  return directory;
}

std::vector<PlayerEntry> ReadPlayers(const fs::path& directory, bool& whole) {
  const std::string bytes = ReadAll(directory / "TORVANIX.PLY");
  whole = bytes.size() % PlayerBytes == 0;
  std::vector<PlayerEntry> players;
  // Records 1 and 2 are the honour rolls; the players follow.
  for (size_t at = 2 * PlayerBytes; at + PlayerBytes <= bytes.size(); at += PlayerBytes) {
    std::string name = bytes.substr(at, 30);
    name.erase(name.find_last_not_of(' ') + 1);
    uint32_t score = 0;
    for (int i = 3; i >= 0; --i) score = score << 8 | static_cast<uint8_t>(bytes[at + 40 + i]);
    players.push_back({name, static_cast<int32_t>(score)});
  }
  return players;
}

int CountLines(const std::string& text, const std::string& part) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
  return count;
}

bool HasLeftovers(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".tmp") return true;
  return false;
}

// ---- A scripted call ----

struct Call {
  CallPlan Plan;
  pid_t Pid = -1;
  int Caller = -1;
  int Exited = -1;  // a pidfd, readable once the door has ended
  test::CallerTerminal Screen;
  std::string Tail;
  bool Started = false, MenuSeen = false, MachineAnswered = false, Spinning = false;
  int MenusShown = 0, MenusAnswered = 0, CoinPrompts = 0;
  // The dollars the screen showed at each coin prompt and since the last one.
  std::vector<int> DollarsSinceLastPrompt;
  // The game's key waits seen (it asks for coins anew after each spin), and
  // how many had been seen when the last coins were typed: a spin is under
  // way while no new one has come since.
  int CoinWaits = 0, CoinWaitsAtLastKey = 0;
  bool SpinUnderWayAtEnd = false;
  int DollarsAtEnd = -1;
  Clock::time_point FirstByte, NextKey, EndAt, ExitAt;
  std::string KeyDue;
  bool Ended = false, Done = false;
  int Status = 0;
};

pid_t StartDoor(Call& call) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(pair[1], STDIN_FILENO);
    dup2(pair[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    if (chdir(call.Plan.Directory.c_str()) == 0)
      execl(TORVANIX_BINARY, TORVANIX_BINARY, call.Plan.DropFile.c_str(), nullptr);
    _exit(127);
  }
  close(pair[1]);
  call.Caller = pair[0];
  fcntl(call.Caller, F_SETFL, O_NONBLOCK);
  call.Exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return pid;
}

void Type(Call& call, const std::string& keys) {
  if (call.Caller >= 0) (void)!write(call.Caller, keys.data(), keys.size());
}

void KeyLater(Call& call, const std::string& key, double seconds, Clock::time_point now) {
  call.KeyDue = key;
  call.NextKey = now + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

int CountOf(const std::string& bytes, const std::string& text) {
  int count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
    ++count;
  return count;
}

// A count the game screen's coin panel shows ("Left -=>", "Won -=>"), or -1.
int CountShown(const Call& call, const std::string& label) {
  for (int row = 1; row <= test::CallerRows; ++row) {
    const std::string text = call.Screen.Row(row);
    const size_t at = text.find(label);
    if (at != std::string::npos) return std::atoi(text.c_str() + at + label.size());
  }
  return -1;
}

// The caller's dollars as the Dollar machine shows them: the coins left and
// those won, a dollar each; -1 off the game screen.
int DollarsShown(const Call& call) {
  const int left = CountShown(call, "Left -=>");
  const int won = CountShown(call, "Won -=>");
  return left < 0 || won < 0 ? -1 : left + won;
}

void ReadFromDoor(Call& call, Clock::time_point now) {
  char chunk[8192];
  for (;;) {
    const ssize_t n = call.Caller < 0 ? -1 : read(call.Caller, chunk, sizeof chunk);
    if (n <= 0) return;
    if (!call.Started) call.FirstByte = now, call.Started = true;
    call.Screen.Feed(chunk, static_cast<size_t>(n));
    const std::string recent = call.Tail + std::string(chunk, static_cast<size_t>(n));
    call.MenusShown += CountOf(recent, "Choice -=> ") - CountOf(call.Tail, "Choice -=> ");
    const int prompts =
        CountOf(recent, "Of Coins To Insert") - CountOf(call.Tail, "Of Coins To Insert");
    if (prompts > 0) call.DollarsSinceLastPrompt.clear();
    call.CoinPrompts += prompts;
    call.CoinWaits +=
        CountOf(recent, "Insert Coins To Play") - CountOf(call.Tail, "Insert Coins To Play");
    const int dollars = DollarsShown(call);
    if (call.CoinPrompts > 0 && dollars >= 0) {
      auto& shown = call.DollarsSinceLastPrompt;
      shown.push_back(dollars);
    }
    call.MachineAnswered =
        call.MachineAnswered || recent.find("Select Machine") != std::string::npos;
    call.Tail = recent.substr(recent.size() > 32 ? recent.size() - 32 : 0);
  }
}

void EndCall(Call& call, Clock::time_point now) {
  call.Ended = true;
  // What the caller saw when the line went: what the door still sends after
  // a hang-up signal may be cut short.
  call.SpinUnderWayAtEnd = call.CoinWaitsAtLastKey == call.CoinWaits;
  if (std::getenv("SOAK_VERBOSE") != nullptr)
    std::fprintf(stderr, "end: waits %d, at the last key %d, key due '%s'\n", call.CoinWaits,
                 call.CoinWaitsAtLastKey, call.KeyDue.c_str());
  if (!call.DollarsSinceLastPrompt.empty()) call.DollarsAtEnd = call.DollarsSinceLastPrompt.back();
  call.EndAt = now;
  if (call.Plan.End == EndKind::CloseLine) {
    close(call.Caller);
    call.Caller = -1;
  } else {
    kill(call.Pid, static_cast<int>(call.Plan.End));
  }
}

// The caller's side: skip the title, take the Dollar machine, spin every
// second with coins typed ahead, and end the call at its planned moment.
void PlayScript(Call& call, Clock::time_point now) {
  if (!call.Started || call.Ended) return;
  if (Seconds(now - call.FirstByte).count() >= call.Plan.EndAfter) return EndCall(call, now);
  if (call.MenusShown == 0 && call.KeyDue.empty()) KeyLater(call, " ", 0.5, now);
  if (call.MenusShown > call.MenusAnswered) {
    call.MenusAnswered = call.MenusShown;
    KeyLater(call, "B", call.Plan.AnswerDelay, now);
  }
  if (call.MachineAnswered && call.KeyDue.empty() && !call.Spinning && call.CoinPrompts == 0) {
    KeyLater(call, "1", call.Plan.AnswerDelay, now);
    call.MachineAnswered = false;
  }
  // Coins go in once the game waits for them again, so that at most one
  // spin is under way when the call ends.
  if (call.CoinPrompts > 0 && call.KeyDue.empty() && call.CoinWaits > call.CoinWaitsAtLastKey) {
    call.Spinning = true;
    KeyLater(call, "5", 0.2, now);
  }
  if (!call.KeyDue.empty() && now >= call.NextKey) {
    Type(call, call.KeyDue);
    if (call.KeyDue == "5") call.CoinWaitsAtLastKey = call.CoinWaits;
    call.KeyDue.clear();
  }
}

CallOutcome OutcomeOf(const Call& call) {
  CallOutcome outcome{.Plan = call.Plan,
                      .Status = call.Status,
                      .Ended = call.Ended,
                      .MenusShown = call.MenusShown,
                      .CoinPrompts = call.CoinPrompts,
                      .DollarsSinceLastPrompt = call.DollarsSinceLastPrompt,
                      .SpinMayHaveBegun = call.SpinUnderWayAtEnd,
                      .DollarsAtEnd = call.DollarsAtEnd};
  if (call.Ended) outcome.Latency = Seconds(call.ExitAt - call.EndAt).count();
  return outcome;
}

void Finish(Call& call, Clock::time_point now, const Judge& judge) {
  call.ExitAt = now;
  waitpid(call.Pid, &call.Status, 0);
  ReadFromDoor(call, now);
  judge(OutcomeOf(call));
  if (call.Caller >= 0) close(call.Caller);
  close(call.Exited);
  call.Done = true;
}

// Plays the calls, at most `atOnce` at a time, judging each as it ends.
void PlayCalls(const std::vector<CallPlan>& plans, size_t atOnce, const Judge& judge) {
  std::vector<std::unique_ptr<Call>> calls;
  size_t next = 0;
  while (next < plans.size() || !calls.empty()) {
    while (next < plans.size() && calls.size() < atOnce) {
      auto call = std::make_unique<Call>();
      call->Plan = plans[next++];
      call->Pid = StartDoor(*call);
      if (call->Pid < 0 || call->Exited < 0) {
        std::fprintf(stderr, "soak: a door could not be started\n");
        std::exit(2);
      }
      calls.push_back(std::move(call));
    }
    std::vector<pollfd> fds;
    for (const auto& call : calls) {
      fds.push_back({call->Exited, POLLIN, 0});
      fds.push_back({call->Caller, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), 5);
    const auto now = Clock::now();
    for (size_t i = 0; i < calls.size(); ++i) {
      Call& call = *calls[i];
      if ((fds[2 * i].revents & POLLIN) != 0) {
        Finish(call, now, judge);
        continue;
      }
      if (fds[2 * i + 1].revents != 0) ReadFromDoor(call, now);
      PlayScript(call, now);
    }
    std::erase_if(calls, [](const auto& call) { return call->Done; });
  }
}

std::string ExitFault(const CallOutcome& call) {
  if (WIFSIGNALED(call.Status)) return std::string("killed by ") + strsignal(WTERMSIG(call.Status));
  if (WEXITSTATUS(call.Status) != 0) return "exit code " + std::to_string(WEXITSTATUS(call.Status));
  return "";
}

// Whether the saved dollars are those of the last completed spin: the last
// dollars shown, or, when the call ended while a spin was under way (the
// coins typed, the game not yet asking again), at least those less the
// spin's five coins: a line lost takes the rest of the spin's screen with
// it, but its pays still count.
bool DollarsKept(const CallOutcome& call, int32_t saved) {
  const std::vector<int>& shown = call.DollarsSinceLastPrompt;
  if (shown.empty() || saved == shown.back() || saved == call.DollarsAtEnd) return true;
  return call.SpinMayHaveBegun && saved >= call.DollarsAtEnd - 5;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ShownList(const CallOutcome& call) {
  std::string shown = " (shown:";
  for (int dollars : call.DollarsSinceLastPrompt) shown += " " + std::to_string(dollars);
  return shown + ")";
}

// ---- Hang-ups at random moments ----

constexpr int EndSignals[] = {0, SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr const char* EndNames[] = {"line closed", "SIGHUP", "SIGTERM", "SIGINT", "SIGQUIT"};

void JudgeHangUp(const CallOutcome& call, Report& report, std::vector<double>& latencies) {
  const std::string name = std::string(EndNames[call.Plan.Kind]) + " at " +
                           std::to_string(call.Plan.EndAfter).substr(0, 5) + " s";
  const fs::path directory = call.Plan.Directory;
  std::vector<std::string> faults;
  if (!call.Ended) faults.push_back("ended before the hang-up");
  if (std::string fault = ExitFault(call); !fault.empty()) faults.push_back(fault);
  const int lines = CountLines(ReadAll(directory / "TORVANIX.ERR"), "Dropped Carrier");
  if (lines != 1) faults.push_back(std::to_string(lines) + " Dropped Carrier lines");
  bool whole = true;
  const auto players = ReadPlayers(directory, whole);
  if (!whole) faults.push_back("a torn player file");
  if (call.MenusShown > 0 && players.size() != 1) faults.push_back("the caller not saved once");
  if (call.CoinPrompts > 0 && players.size() == 1 && !DollarsKept(call, players[0].Score))
    faults.push_back("saved $" + std::to_string(players[0].Score) + ", not the last spin's" +
                     ShownList(call));
  if (call.Ended) latencies.push_back(call.Latency);
  for (const std::string& fault : faults) report.Fault("hang-ups", name + ": " + fault);
  fs::remove_all(directory);
}

void SoakHangUps(Report& report, const Options& options) {
  std::mt19937 random(options.Seed);
  std::vector<CallPlan> plans;
  for (int i = 0; i < options.HangUps; ++i) {
    CallPlan plan;
    plan.Directory = NewDoorDirectory(options.Scratch);
    plan.DropFile = "DOOR.SYS";
    WriteAll(fs::path(plan.Directory) / plan.DropFile, DoorSys("Soak Caller", 1));
    plan.Kind = i % 5;
    plan.End = static_cast<EndKind>(EndSignals[plan.Kind]);
    plan.EndAfter = std::uniform_real_distribution<double>(0, 20)(random);
    plan.AnswerDelay = std::uniform_real_distribution<double>(0.15, 3)(random);
    plans.push_back(plan);
  }
  std::vector<double> latencies;
  const size_t faultsBefore = report.Faults.size();
  PlayCalls(plans, 16, [&](const CallOutcome& call) { JudgeHangUp(call, report, latencies); });
  const size_t faults = report.Faults.size() - faultsBefore;
  report.Figure("hang-ups",
                "faults (an unclean exit, not one Dropped Carrier line, dollars not those of "
                "the last spin)",
                std::to_string(faults), "0", faults == 0);
  report.Figure("hang-ups", "calls hung up at random moments", std::to_string(latencies.size()),
                std::to_string(options.HangUps), latencies.size() == size_t(options.HangUps));
  const double worst = Percentile(latencies, 1.0) * 1000;
  report.Figure("hang-ups", "hang-up to exit, median (ms)",
                Fixed(Percentile(latencies, 0.5) * 1000, 1), "", true);
  report.Figure("hang-ups", "hang-up to exit, worst (ms)", Fixed(worst, 1), "< 1000", worst < 1000);
}

// ---- Eight nodes on one directory ----

void JudgeNodeCall(const CallOutcome& call, Report& report) {
  if (std::string fault = ExitFault(call); !fault.empty())
    report.Fault("nodes", call.Plan.Name + ": " + fault);
}

void SoakNodes(Report& report, const Options& options) {
  const fs::path directory = NewDoorDirectory(options.Scratch);
  std::mt19937 random(options.Seed + 1);
  std::vector<CallPlan> plans;
  const auto end = Clock::now() + std::chrono::seconds(options.NodeSeconds);
  int calls = 0;
  // Each node plays call after call until the time is up, all eight at once.
  while (Clock::now() < end) {
    plans.clear();
    for (int node = 1; node <= 8; ++node) {
      CallPlan plan;
      plan.Directory = directory.string();
      plan.Name = "Soak Node " + std::to_string(node);
      plan.DropFile = "node" + std::to_string(node) + "/DOOR.SYS";
      fs::create_directories(directory / ("node" + std::to_string(node)));
      WriteAll(directory / plan.DropFile, DoorSys(plan.Name, node));
      plan.EndAfter = std::uniform_real_distribution<double>(4, 25)(random);
      plan.AnswerDelay = std::uniform_real_distribution<double>(0.1, 1)(random);
      plans.push_back(plan);
    }
    calls += static_cast<int>(plans.size());
    PlayCalls(plans, 8, [&](const CallOutcome& call) { JudgeNodeCall(call, report); });
  }
  bool whole = true;
  const auto players = ReadPlayers(directory, whole);
  std::map<std::string, int> seen;
  for (const PlayerEntry& player : players) ++seen[player.Name];
  int once = 0;
  for (int node = 1; node <= 8; ++node) once += seen["Soak Node " + std::to_string(node)] == 1;
  const std::string log = ReadAll(directory / "TORVANIX.ERR");
  const int errors = CountLines(log, "ERROR");
  if (!whole) report.Fault("nodes", "a torn player file");
  if (players.size() != 8)
    report.Fault("nodes", std::to_string(players.size()) + " players, not 8");
  if (ReadAll(directory / "TORVANIX.DAT").size() % JackpotBytes != 0)
    report.Fault("nodes", "a torn jackpot file");
  if (errors > 0) report.Fault("nodes", std::to_string(errors) + " error lines in TORVANIX.ERR");
  report.Figure("nodes", "calls by 8 nodes at once on one directory", std::to_string(calls), "",
                true);
  report.Figure("nodes", "callers saved exactly once", std::to_string(once), "8", once == 8);
  report.Figure("nodes", "error lines (lock time-outs and the like)", std::to_string(errors), "0",
                errors == 0);
  fs::remove_all(directory);
}

// ---- Kills with -9 ----

void SoakKills(Report& report, const Options& options) {
  const fs::path directory = NewDoorDirectory(options.Scratch);
  std::mt19937 random(options.Seed + 2);
  std::vector<CallPlan> plans;
  for (int i = 0; i < options.Kills; ++i) {
    CallPlan plan;
    plan.Directory = directory.string();
    plan.Name = "Soak Killed " + std::to_string(i % 10);
    plan.DropFile = "node" + std::to_string(i % 5 + 1) + "/DOOR.SYS";
    plan.End = EndKind::Kill;
    plan.EndAfter = std::uniform_real_distribution<double>(0, 15)(random);
    plan.AnswerDelay = std::uniform_real_distribution<double>(0.1, 1)(random);
    plans.push_back(plan);
  }
  int torn = 0;
  // Five nodes at once, each drop file written just before its call starts.
  for (size_t first = 0; first < plans.size(); first += 5) {
    std::vector<CallPlan> batch(plans.begin() + first,
                                plans.begin() + std::min(plans.size(), first + 5));
    for (const CallPlan& plan : batch) {
      fs::create_directories((directory / plan.DropFile).parent_path());
      WriteAll(directory / plan.DropFile, DoorSys(plan.Name, 1));
    }
    PlayCalls(batch, 5, [](const CallOutcome&) {});
    bool whole = true;
    ReadPlayers(directory, whole);
    torn += !whole || ReadAll(directory / "TORVANIX.DAT").size() % JackpotBytes != 0;
  }
  // One call played to a hang-up afterwards clears what the killed ones left.
  CallPlan last{.Directory = directory.string(),
                .Name = "Soak After",
                .DropFile = "DOOR.SYS",
                .End = EndKind::CloseLine,
                .EndAfter = 14,
                .AnswerDelay = 0.3};
  WriteAll(directory / last.DropFile, DoorSys(last.Name, 1));
  PlayCalls({last}, 1, [](const CallOutcome&) {});
  const bool leftovers = HasLeftovers(directory);
  report.Figure("kills", "doors killed with -9 at random moments", std::to_string(options.Kills),
                "", true);
  report.Figure("kills", "torn record files seen after a kill", std::to_string(torn), "0",
                torn == 0);
  report.Figure("kills", "temporary files left after the next call", leftovers ? "yes" : "none",
                "none", !leftovers);
  fs::remove_all(directory);
}

}  // namespace torvanix::soak
