// Callers' names made plain: escape sequences dropped whole, control bytes
// dropped, CP437's hard blank a plain blank.
#include "door/names.h"

namespace torvanix {

namespace {

constexpr unsigned char Esc = 27;
constexpr unsigned char Bel = 7;
// Filters names byte by byte; one made of control bytes alone comes back empty.
constexpr unsigned char FirstShown = 32;
constexpr unsigned char Delete = 127;
constexpr unsigned char HardBlank = 255;

bool IsStringOpener(unsigned char byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// Where the sequence that starts at name[at] (an ESC) ends: one past its
// last byte, or the name's end for one cut short.
size_t SequenceEnd(std::string_view name, size_t at) {
  size_t i = at + 1;
  if (i >= name.size()) return i;
  const auto opener = static_cast<unsigned char>(name[i]);
  if (opener == '[') {  // a control sequence: up to its final byte
    for (++i; i < name.size(); ++i) {
      const auto b = static_cast<unsigned char>(name[i]);
      if (b >= 0x40 && b <= 0x7e) return i + 1;
    }
    return i;
  }
  if (IsStringOpener(opener)) {  // OSC, DCS and their kind: up to BEL or ESC backslash
    for (++i; i < name.size(); ++i) {
      const auto b = static_cast<unsigned char>(name[i]);
      if (b == Bel) return i + 1;
      if (b == Esc && i + 1 < name.size() && name[i + 1] == '\\') return i + 2;
    }
    return i;
  }
  while (i < name.size() && name[i] >= 0x20 && name[i] <= 0x2f) ++i;  // intermediates
  return i < name.size() ? i + 1 : i;
}

}  // namespace

std::string PlainName(std::string_view name) {
  std::string plain;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == Esc) {
      i = SequenceEnd(name, i) - 1;
      continue;
    }
    if (byte < FirstShown || byte == Delete) continue;
    plain += byte == HardBlank ? ' ' : name[i];
  }
  return plain;
}

}  // namespace torvanix
