// The caller's terminal: socket bytes into libvterm.
#include "tests/e2e/caller_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "drivers/cp437.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {

CallerTerminal::CallerTerminal() : Term(vterm_new(CallerRows, 80), vterm_free) {
  // UTF-8 input is on because Feed turns CP437 bytes into glyphs before libvterm sees them.
  vterm_set_utf8(Term.get(), 1);
  // The screen belongs to Term and is freed with it.
  Screen = vterm_obtain_screen(Term.get());
  vterm_screen_reset(Screen, 1);
}

CallerTerminal::~CallerTerminal() {
  if (Fd >= 0) close(Fd);
}

void CallerTerminal::Feed(const char* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (InEscape || byte == 27) {
      out += static_cast<char>(byte);
      // ESC, '[' and bytes 0x20 to 0x3F keep the sequence open; another byte ends it. In ESC[2J
      // the J does, so the next byte is text again. The member carries this over reads that split
      // a sequence.
      InEscape = byte == 27 || byte == '[' || (byte >= 0x20 && byte <= 0x3F);
    } else if (byte == 7 || byte == 8 || byte == 10 || byte == 13) {
      out += static_cast<char>(byte);
    } else if (byte != 0) {
      out += Cp437Glyph(byte);
    }
  }
  vterm_input_write(Term.get(), out.data(), out.size());
}

bool CallerTerminal::Pump(int milliseconds) {
  pollfd p{Fd, POLLIN, 0};
  // A quiet line is not a closed one: a timeout still returns true until a read has found the end.
  if (Fd < 0 || poll(&p, 1, milliseconds) <= 0) return !Closed;
  char chunk[8192];
  const ssize_t n = read(Fd, chunk, sizeof chunk);
  // A read error counts as the end too.
  if (n <= 0) {
    Closed = true;
    return false;
  }
  Feed(chunk, static_cast<size_t>(n));
  return true;
}

void CallerTerminal::Send(const std::string& bytes) {
  ASSERT_EQ(write(Fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string CallerTerminal::Row(int row) const {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += VTermCellAt(Screen, row, column).Text;
  return text;
}

bool CallerTerminal::Shows(const std::string& text) const {
  // Rows are searched singly, so text wrapped over two is not found.
  for (int row = 1; row <= CallerRows; ++row) {
    if (Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace torvanix::test
