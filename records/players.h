// The player file TORVANIX.PLY: two honour records (the year's best monthly
// winner and last month's top score) and one record a caller of the month,
// ranked by Score; the caller's record found or appended, the coins of a
// machine cashed back into dollars, the monthly and yearly roll-over, and the
// top-scores screen.
#pragma once

#include <string>
#include <string_view>

#include "records/records.h"

namespace torvanix {

// CurrentPlayer becomes the caller's record, dated today and written.
void FindPlayer();
// Writes CurrentPlayer over the caller's record and ranks the players.
void StorePlayerAndSort();
// The coins of the machine in play back into CurrentPlayer's dollars.
void ShowTopScores();

std::string EncodePlayerRecord(const PlayerRecord& record);
PlayerRecord DecodePlayerRecord(std::string_view bytes);
// A stored name is the caller's when the two agree as the 30-character field
// would hold them: a longer name is cut to 30 before it is compared.
bool IsSamePlayer(std::string_view storedName, std::string_view name);

}  // namespace torvanix
