// The player file at the sizes a busy board reaches in a month: finding the
// caller (at the end of the file, the longest search) and storing and ranking
// (a shuffled file, and a ranked one in which the caller's record moves from
// the top to the bottom), at 1,000, 10,000 and 100,000 records, in a
// temporary directory. GoodbyeAtAMillion is the goodbye's own work at
// 1,000,000 players: the caller's record stored and ranked (moving from last
// to first) and the three bulletins written, against its goal of 300 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "door/door.h"
#include "drivers/testhost.h"
#include "records/bulletins.h"
#include "records/players.h"
#include "records/records.h"
#include "shell/doormain.h"

namespace torvanix {
namespace {

const std::string Today = "12-23-2026";
const std::string Caller = "Last Caller Of The Month";

// Moves into a fresh temporary directory for one benchmark and out again.
struct BenchDirectory {
  std::filesystem::path Old = std::filesystem::current_path();
  std::filesystem::path Path;
  BenchDirectory() {
    char pattern[] = "/tmp/torvanix-bench-XXXXXX";
    Path = mkdtemp(pattern);
    std::filesystem::current_path(Path);
    ResetRun();
    UseTestHost(2026, 12, 23, 43200);
    Identity.PlayerFileName = "TORVANIX.PLY";
    Call.Lines[DropLine::Name] = Caller;
  }
  ~BenchDirectory() {
    std::filesystem::current_path(Old);
    std::filesystem::remove_all(Path);
  }
};

// Two honour records and count - 2 players with the given scores, the caller
// last.
std::string PlayerFile(long count, const std::vector<int32_t>& scores) {
  std::string bytes;
  for (int honour = 0; honour < 2; ++honour)
    bytes += EncodePlayerRecord({FixedText("No One", NameWidth), Today, 0});
  for (long i = 0; i < count - 3; ++i)
    bytes += EncodePlayerRecord({FixedText("Player " + std::to_string(i), NameWidth), Today,
                                 scores[static_cast<size_t>(i)]});
  bytes += EncodePlayerRecord({FixedText(Caller, NameWidth), Today, 0});
  return bytes;
}

std::vector<int32_t> RankedScores(long count) {
  std::vector<int32_t> scores;
  for (long i = 0; i < count; ++i) scores.push_back(static_cast<int32_t>(count - i));
  return scores;
}

void WritePlayerFile(const std::string& bytes) {
  std::ofstream("TORVANIX.PLY", std::ios::binary) << bytes;
}

// The player file a goodbye meets has been on the disk for the whole call:
// the set-up's copy is written out before the timed part, so that the
// goodbye's own flush does not also pay for it.
void WritePlayerFileToDisk(const std::string& bytes) {
  WritePlayerFile(bytes);
  const int fd = open("TORVANIX.PLY", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) fsync(fd);
  if (fd >= 0) close(fd);
}

void FindPlayerAtTheEnd(benchmark::State& state) {
  BenchDirectory directory;
  WritePlayerFile(PlayerFile(state.range(0), RankedScores(state.range(0))));
  for (auto _ : state) FindPlayer();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StoreAndSortShuffled(benchmark::State& state) {
  BenchDirectory directory;
  std::mt19937 random(1);
  std::vector<int32_t> scores = RankedScores(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::shuffle(scores.begin(), scores.end(), random);
    WritePlayerFile(PlayerFile(state.range(0), scores));
    CurrentPlayer = {FixedText(Caller, NameWidth), Today, 500};
    state.ResumeTiming();
    StorePlayerAndSort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StoreAndSortCallerMoves(benchmark::State& state) {
  BenchDirectory directory;
  WritePlayerFile(PlayerFile(state.range(0), RankedScores(state.range(0))));
  int32_t score = 0;
  for (auto _ : state) {
    score = score == 0 ? 1 << 30 : 0;
    CurrentPlayer = {FixedText(Caller, NameWidth), Today, score};
    StorePlayerAndSort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr long GoodbyePlayers = 1000000;
constexpr double GoodbyeGoalMs = 300;

void UseThreeBulletins() {
  Config.MonoBulletin = Config.MonoBulletinPath = "TORVMONO.BBS";
  Config.AnsiBulletin = Config.AnsiBulletinPath = "TORVANSI.BBS";
  Config.RipBulletin = Config.RipBulletinPath = "TORVRIP.BBS";
}

// Each round starts from the ranked file with the caller last at 0 and ends
// with the caller first; the median and the worst round are the figures.
void GoodbyeAtAMillion(benchmark::State& state) {
  BenchDirectory directory;
  UseThreeBulletins();
  const std::string ranked = PlayerFile(GoodbyePlayers, RankedScores(GoodbyePlayers));
  std::vector<double> rounds;
  std::vector<double> sorts;
  for (auto _ : state) {
    state.PauseTiming();
    WritePlayerFileToDisk(ranked);
    CurrentPlayer = {FixedText(Caller, NameWidth), Today, 1 << 30};
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    StorePlayerAndSort();
    const auto sorted = std::chrono::steady_clock::now();
    WriteBulletins();
    const auto end = std::chrono::steady_clock::now();
    rounds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    sorts.push_back(std::chrono::duration<double, std::milli>(sorted - start).count());
  }
  if (rounds.empty()) return;
  std::sort(rounds.begin(), rounds.end());
  std::sort(sorts.begin(), sorts.end());
  const double median = rounds[rounds.size() / 2];
  state.counters["median_ms"] = median;
  state.counters["worst_ms"] = rounds.back();
  std::printf(
      "goodbye at %ld players (store, sort, 3 bulletins): median %.1f ms, worst %.1f ms"
      " (goal under %.0f ms); the store and sort alone: median %.1f ms\n",
      GoodbyePlayers, median, rounds.back(), GoodbyeGoalMs, sorts[sorts.size() / 2]);
  std::printf("FIGURE goodbye_million_ms %.1f target<%.0f\n", median, GoodbyeGoalMs);
  std::printf("FIGURE goodbye_million_worst_ms %.1f target<%.0f\n", rounds.back(), GoodbyeGoalMs);
}

BENCHMARK(FindPlayerAtTheEnd)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreAndSortShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreAndSortCallerMoves)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GoodbyeAtAMillion)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvanix

BENCHMARK_MAIN();
