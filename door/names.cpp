// Callers' names made plain.
#include "door/names.h"

namespace torvanix {

namespace {

// Filters names byte by byte; one made of control bytes alone comes back empty.
constexpr unsigned char FirstShown = 32;
constexpr unsigned char Delete = 127;
constexpr unsigned char HardBlank = 255;

}  // namespace

std::string PlainName(std::string_view name) {
  std::string plain;
  for (const char c : name) {
    // With a signed char, bytes above 127 would compare as negative and be dropped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < FirstShown || byte == Delete) continue;
    plain += byte == HardBlank ? ' ' : c;
  }
  return plain;
}

}  // namespace torvanix
