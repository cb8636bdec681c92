// TORVANIX.PLY: the players' dollars of the month and the honour records.
#pragma once

namespace torvanix {

void FindPlayer();
void StorePlayerAndSort();
void CashOut();
void ShowTopScores();

}  // namespace torvanix
