// Rendering the caller's bytes with libvterm, an xterm: it does not home
// the cursor on ESC[2J, as xterm does not, so a door that relied on that
// would show its screens misplaced here. ANSI-BBS terminals show every CP437
// byte but the few controls as a glyph; those bytes reach libvterm as their
// glyphs in UTF-8.
#include "tests/harness/caller.h"

#include <vterm.h>

#include <memory>

#include "drivers/cp437.h"
#include "drivers/screen.h"
#include "tests/harness/screens.h"

namespace torvanix::test {

namespace {

constexpr char Esc = '\x1b';

bool IsTerminalControl(uint8_t byte) {
  return byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 12 || byte == 13;
}

// The escape sequence at `at` copied whole: ESC [ parameters final, or ESC
// and one byte. Returns the position after it.
size_t CopyEscape(const std::string& bytes, size_t at, std::string& out) {
  size_t end = at + 1;
  if (end < bytes.size() && bytes[end] == '[') {
    ++end;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
  }
  end = std::min(end + 1, bytes.size());
  out += bytes.substr(at, end - at);
  return end;
}

std::string AsXterm(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte == Esc) {
      i = CopyEscape(bytes, i, out);
      continue;
    }
    if (IsTerminalControl(byte)) {
      out += static_cast<char>(byte);
    } else if (byte != 0) {
      out += Cp437Glyph(byte);
    }
    ++i;
  }
  return out;
}

// ANSI colour numbers (red 1, blue 4) to the PC palette's (blue 1, red 4).
constexpr int PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A PC colour number, 0 to 15.
int PaletteIndex(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return foreground ? 7 : 0;
  }
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return 7;
  const int index = colour.indexed.idx;
  return index < 16 ? PcColour[index & 7] + (index & 8) : 7;
}

ScreenCell CellOf(const VTermScreenCell& cell) {
  ScreenCell out;
  const int glyph = cell.chars[0] == 0 ? ' ' : UnicodeToCp437(cell.chars[0]);
  out.Char = static_cast<uint8_t>(glyph < 0 ? '?' : glyph);
  int foreground = PaletteIndex(cell.fg, true);
  if (cell.attrs.bold && foreground < 8) foreground += 8;
  const int background = PaletteIndex(cell.bg, false) & 7;
  out.Attr = static_cast<uint8_t>(background * 16 + foreground + (cell.attrs.blink ? 0x80 : 0));
  return out;
}

// Only the rows both screens share, so the status area never differs.
ScreenMemory SharedPart(const ScreenMemory& screen, bool colours) {
  ScreenMemory part;
  for (int row = 0; row < SharedRows; ++row) {
    for (int column = 0; column < ScreenColumns; ++column) {
      part.Cells[row][column] = screen.Cells[row][column];
      if (!colours) part.Cells[row][column].Attr = 7;
    }
  }
  return part;
}

}  // namespace

ScreenMemory RenderCaller(const std::string& bytes, int rows) {
  std::unique_ptr<VTerm, void (*)(VTerm*)> term(vterm_new(rows, ScreenColumns), vterm_free);
  vterm_set_utf8(term.get(), 1);
  VTermScreen* screen = vterm_obtain_screen(term.get());
  vterm_screen_reset(screen, 1);
  const std::string input = AsXterm(bytes);
  vterm_input_write(term.get(), input.data(), input.size());
  ScreenMemory shown;
  for (int row = 0; row < std::min(rows, ScreenRows); ++row) {
    for (int column = 0; column < ScreenColumns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      shown.Cells[row][column] = CellOf(cell);
    }
  }
  return shown;
}

::testing::AssertionResult CallerSeesTheScreen(const std::string& sent, bool colours, int rows) {
  const std::string console = ScreenFileText(SharedPart(Screen, colours));
  const std::string caller = ScreenFileText(SharedPart(RenderCaller(sent, rows), colours));
  const std::string diff = LineDiff(console, caller);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the caller's screen (+) differs from the console's (-):\n"
         << diff;
}

}  // namespace torvanix::test
