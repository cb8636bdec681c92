// The field layout both record files share.
#include "records/records.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvanix {

std::string FixedText(std::string_view text, size_t width) {
  std::string fixed(text.substr(0, width));
  fixed.resize(width, ' ');
  return fixed;
}

int32_t StoredWhole(double value) {
  constexpr double Lowest = std::numeric_limits<int32_t>::min();
  constexpr double Highest = std::numeric_limits<int32_t>::max();
  // NaN would pass through the clamp, and casting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  double whole = std::floor(value);
  const double rest = value - whole;
  // The floor keeps rest at 0 or above for negatives too: -2.5 gives whole -3, odd, so it goes up
  // to -2, while 2.5 stays 2.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  return static_cast<int32_t>(std::clamp(whole, Lowest, Highest));
}

void PutInt32(std::string& bytes, size_t offset, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  // Overwrites in place, so bytes must already reach offset + 4.
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

int32_t GetInt32(std::string_view bytes, size_t offset) {
  uint32_t bits = 0;
  // Without the uint8_t step a byte of 0x80 or more could sign-extend over the higher bytes.
  for (size_t i = 0; i < 4; ++i)
    bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return static_cast<int32_t>(bits);
}

}  // namespace torvanix
