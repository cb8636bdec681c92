// Bytes one spin sends to an ANSI caller: a 2400 bps caller waits for every
// one of them, so this figure is the spin's real cost on a slow line.
#include <benchmark/benchmark.h>

#include "door/door.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/testhost.h"
#include "drivers/testline.h"
#include "game/game.h"
#include "game/machines.h"
#include "game/reels.h"
#include "shell/doormain.h"
#include "shell/shell.h"

namespace torvanix {
namespace {

void OpenMachineForAnsiCaller() {
  ResetRun();
  UseTestHost(2026, 12, 23, 12 * 3600);
  Identity.ProgramTitle = "Torvanix";
  Call.LocalRun = false;
  Call.Lines[DropLine::AnsiFlag] = "TRUE";
  Call.Lines[DropLine::Name] = "Bench Caller";
  Call.CallEndTime = 1e9;
  PortOpen(1, 0, 8, 0, 2400, 3);
  PortSetCarrierMode(1);
  Game.MachineNumber = 1;
  BuildReelStrips(1, "MEDIUM");
  StartMachine();
}

void SpinBytes(benchmark::State& state, const char* coins) {
  OpenMachineForAnsiCaller();
  double bytes = 0, spins = 0;
  for (auto _ : state) {
    Game.CoinsLeft = 100;
    TestLine.Sent.clear();
    InsertCoins(coins);
    bytes += static_cast<double>(TestLine.Sent.size());
    ++spins;
  }
  state.counters["bytes_per_spin"] = bytes / spins;
  // Ten bits a byte on the line: 8 data bits, a start and a stop bit.
  state.counters["seconds_at_2400bps"] = bytes / spins * 10 / 2400;
}

BENCHMARK_CAPTURE(SpinBytes, one_coin, "1")->Iterations(200);
BENCHMARK_CAPTURE(SpinBytes, five_coins, "5")->Iterations(200);

}  // namespace
}  // namespace torvanix

BENCHMARK_MAIN();
