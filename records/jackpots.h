// TORVANIX.DAT: each machine's jackpot, last winner, win date and pay-outs.
#pragma once

namespace torvanix {

void LoadJackpots();
void SaveJackpot();
void WriteJackpotRecord(int machine);
void ShowJackpots(int count);

}  // namespace torvanix
