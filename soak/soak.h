// The soak's shared pieces: what a run is asked to do, how a scripted call is
// planned, and the report of figures and faults that the run ends with.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace torvanix::soak {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

inline constexpr size_t PlayerBytes = 52;
inline constexpr size_t JackpotBytes = 48;

struct Options {
  std::string Scratch = "/tmp";  // where door directories are made
  unsigned Seed = 20261223;
  int HangUps = 200;
  int NodeSeconds = 180;
  int Kills = 50;
};

// How a scripted call ends: the line closed, a signal, or a kill with -9.
enum class EndKind { CloseLine = 0, Kill = 9 };

struct CallPlan {
  std::string Directory;  // the door directory, its working directory
  std::string Name;       // the caller
  std::string DropFile;   // relative to Directory
  EndKind End = EndKind::CloseLine;
  double EndAfter = 10;      // seconds after the door's first byte
  double AnswerDelay = 0.3;  // seconds from a prompt to its answer
  int Kind = 0;              // the hang-up's kind, for the report
};

struct PlayerEntry {
  std::string Name;
  int32_t Score = 0;
};

// One row of the closing table, and the faults behind a missed target.
struct Report {
  struct Row {
    std::string Part, What, Value, Target;
    bool Met = true;
  };
  std::vector<Row> Rows;
  std::vector<std::string> Faults;

  void Figure(const std::string& part, const std::string& what, const std::string& value,
              const std::string& target, bool met) {
    Rows.push_back({part, what, value, target, met});
  }
  void Fault(const std::string& part, const std::string& text) {
    Faults.push_back(part + ": " + text);
    std::fprintf(stderr, "soak fault: %s: %s\n", part.c_str(), text.c_str());
  }
};

// What a scripted call came to, for its judge.
struct CallOutcome {
  CallPlan Plan;
  int Status = 0;      // from waitpid
  bool Ended = false;  // the planned end came before the door ended
  int MenusShown = 0;
  int CoinPrompts = 0;
  // The dollars the game screen showed since the last coin prompt.
  std::vector<int> DollarsSinceLastPrompt;
  // At the hang-up: coins typed and the game not asking again yet, and the
  // dollars then shown.
  bool SpinMayHaveBegun = false;
  int DollarsAtEnd = -1;
  double Latency = 0;  // seconds from the planned end to the exit
};
using Judge = std::function<void(const CallOutcome&)>;

// Plays the calls, at most atOnce at a time, judging each as it ends.
void PlayCalls(const std::vector<CallPlan>& plans, size_t atOnce, const Judge& judge);
// "killed by ...", "exit code N", or empty for a clean exit.
std::string ExitFault(const CallOutcome& call);

std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& bytes);
// A DOOR.SYS as a board writes it for a caller on a node.
std::string DoorSys(const std::string& name, int node);
// A fresh door directory under `under`, holding a TORVANIX.cfg.
std::filesystem::path NewDoorDirectory(const std::filesystem::path& under);
std::vector<PlayerEntry> ReadPlayers(const std::filesystem::path& directory, bool& whole);
int CountLines(const std::string& text, const std::string& part);

double Percentile(std::vector<double> values, double share);
std::string Fixed(double value, int decimals);

void SoakHangUps(Report& report, const Options& options);
void SoakNodes(Report& report, const Options& options);
void SoakKills(Report& report, const Options& options);
void SoakDiskFull(Report& report, const Options& options);
void SoakFileKinds(Report& report, const Options& options);

}  // namespace torvanix::soak
