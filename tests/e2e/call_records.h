// What a whole call leaves for the end-to-end tests to read: a file's bytes,
// a player's stored dollars and date, today's date as the door writes it,
// and the coins a game screen shows left.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace torvanix::test {

// The player file's record: name, date, dollars (little-endian), padding.
inline constexpr size_t PlayerRecordLength = 52;
inline constexpr size_t ScoreAt = 40;

// What one line pays a coin on the Dollar machine (no jackpot with one coin).
inline constexpr long OneLinePays[] = {0, 2, 5, 10, 14, 18, 100, 200};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%m-%d-%Y", &local);
  return date;
}

// The dollars of the named player in the player file; -1 when he has none.
inline long StoredDollars(const std::string& file, const std::string& name, std::string& date) {
  for (size_t at = 0; at + PlayerRecordLength <= file.size(); at += PlayerRecordLength) {
    const std::string stored = file.substr(at, 30);
    if (stored.substr(0, name.size()) != name ||
        stored.find_first_not_of(' ', name.size()) != std::string::npos) {
      continue;
    }
    date = file.substr(at + 30, 10);
    uint32_t score = 0;
    for (int i = 3; i >= 0; --i) {
      score = score << 8 | static_cast<uint8_t>(file[at + ScoreAt + static_cast<size_t>(i)]);
    }
    return static_cast<int32_t>(score);
  }
  return -1;
}

// The coins the game screen shows left; -1 when it shows none.
inline long CoinsLeft(const std::string& screen) {
  const std::string label = "Left -=>";
  const size_t at = screen.find(label);
  if (at == std::string::npos) return -1;
  const size_t digits = screen.find_first_of("0123456789", at + label.size());
  return digits == std::string::npos ? -1 : std::stol(screen.substr(digits));
}

}  // namespace torvanix::test
