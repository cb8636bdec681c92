// The door's records: the caller's player record, kept in memory for the
// whole call.
#pragma once

#include <cstdint>
#include <string>

namespace torvanix {

struct PlayerRecord {
  std::string Name;        // 30 characters on disk
  std::string LastPlayed;  // MM-DD-YYYY
  int32_t Score = 0;       // dollars
};

extern PlayerRecord CurrentPlayer;

}  // namespace torvanix
