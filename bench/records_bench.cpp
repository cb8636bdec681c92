// The player file at the sizes a busy board reaches in a month: finding the
// caller (at the end of the file, the longest search) and storing and ranking
// (a shuffled file, and a ranked one in which the caller's record moves from
// the top to the bottom), at 1,000, 10,000 and 100,000 records, in a
// temporary directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "door/door.h"
#include "drivers/testhost.h"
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

BENCHMARK(FindPlayerAtTheEnd)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreAndSortShuffled)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreAndSortCallerMoves)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvanix

BENCHMARK_MAIN();
