// Code page 437 as Unicode, for showing screen memory on today's terminals.
#pragma once

#include <cstdint>
#include <string>

namespace torvanix {

// The glyph of a CP437 byte; the control codes 1-31 and 127 show as the PC's
// pictures (smileys, card suits, arrows), byte 0 as a blank.
char32_t Cp437ToUnicode(uint8_t byte);
// The same glyph as UTF-8 text (every glyph of the page is below U+10000).
std::string Cp437Glyph(uint8_t byte);
// The CP437 byte of a Unicode character, or -1 when the page has none.
int UnicodeToCp437(char32_t glyph);

}  // namespace torvanix
