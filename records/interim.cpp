// The caller's coins back into dollars. The files of jackpots and players
// come with the records; until then the dollars and jackpots of a call live
// in memory only.
#include <cmath>

#include "drivers/clock.h"
#include "game/game.h"
#include "records/bulletins.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"

namespace torvanix {

void LoadJackpots() {
  for (int m = 1; m <= MachineCount; ++m) {
    if (JackpotTable[m].WinnerName.empty()) JackpotTable[m] = {0, "No One", ClockDate(), 0};
  }
}

void SaveJackpot() {}
void WriteJackpotRecord(int) {}
void ShowJackpots(int) {}
void FindPlayer() {}
void StorePlayerAndSort() {}
void ShowTopScores() {}
void WriteBulletins() {}

void CashOut() {
  Game.CoinsLeft += Game.CoinsWon;
  Game.CoinsWon = 0;
  if (Game.MachineNumber < 1 || Game.MachineNumber == TimeMachine) return;
  CurrentPlayer.Score =
      static_cast<int32_t>(std::nearbyint(Game.CoinsLeft * Machines[Game.MachineNumber].CoinValue));
}

}  // namespace torvanix
