// The door's records: the jackpot of each machine and the players' dollars,
// as they stand in memory for the whole call, and the little-endian field
// layout both record files share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvanix {

inline constexpr int JackpotRecordLength = 48;
inline constexpr int PlayerRecordLength = 52;
inline constexpr size_t NameWidth = 30;
inline constexpr size_t DateWidth = 10;

// Text fields hold their fixed width, padding included, once they have been
// read from a file or assigned by the records' operations.
struct JackpotRecord {
  int32_t Amount = 0;
  std::string WinnerName;  // 30 characters
  std::string WinDate;     // MM-DD-YYYY
  int32_t PaidOut = 0;
};

// Indexed by machine number 1 to 7.
inline std::array<JackpotRecord, 8> JackpotTable;

struct PlayerRecord {
  std::string Name;        // 30 characters
  std::string LastPlayed;  // MM-DD-YYYY
  int32_t Score = 0;       // dollars
};

inline PlayerRecord CurrentPlayer;

// Fixed-length assignment: a longer text is cut to width, a shorter one
// padded with spaces.
std::string FixedText(std::string_view text, size_t width);
// A working amount as stored in a 32-bit field: rounded to the nearest whole
// number, halves to the even neighbour, and held within the field's range.
int32_t StoredWhole(double value);

// Little-endian integers at a byte offset of a record.
void PutInt32(std::string& bytes, size_t offset, int32_t value);
int32_t GetInt32(std::string_view bytes, size_t offset);

}  // namespace torvanix
