// The door's records: the jackpot of each machine and the players' dollars,
// as they stand in memory for the whole call.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace torvanix {

struct JackpotRecord {
  int32_t Amount = 0;
  std::string WinnerName;  // 30 characters on disk
  std::string WinDate;     // MM-DD-YYYY
  int32_t PaidOut = 0;
};

// Indexed by machine number 1 to 7.
extern std::array<JackpotRecord, 8> JackpotTable;

struct PlayerRecord {
  std::string Name;        // 30 characters on disk
  std::string LastPlayed;  // MM-DD-YYYY
  int32_t Score = 0;       // dollars
};

extern PlayerRecord CurrentPlayer;

}  // namespace torvanix
