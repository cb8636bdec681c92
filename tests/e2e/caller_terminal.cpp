// The caller's terminal: socket bytes into libvterm, its answers back.
#include "tests/e2e/caller_terminal.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "drivers/cp437.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {

namespace {

// The terminal's answers go back up the caller's socket, as a terminal's do;
// a door that stops reading for seconds gets the rest of none.
void Answer(const char* bytes, size_t length, void* user) {
  const int fd = static_cast<CallerTerminal*>(user)->Fd;
  // Only a 100 ms poll that times out counts as a wait, so a full socket is given up after 50 of
  // them, about five seconds in all; progress does not reset the count. With no socket yet (Fd is
  // -1) the answer is dropped.
  for (int waits = 0; fd >= 0 && length > 0 && waits < 50;) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd out{fd, POLLOUT, 0};
      waits += poll(&out, 1, 100) == 0;
    } else {
      return;
    }
  }
}

int NoteProperty(VTermProp property, VTermValue* value, void* user) {
  if (property == VTERM_PROP_CURSORVISIBLE) {
    static_cast<CallerTerminal*>(user)->CursorVisible = value->boolean != 0;
  }
  return 1;
}

const VTermScreenCallbacks ScreenCallbacks = {nullptr, nullptr, nullptr, NoteProperty,
                                              nullptr, nullptr, nullptr, nullptr};

}  // namespace

CallerTerminal::CallerTerminal(CallerReads reads)
    : Reads(reads), Term(vterm_new(CallerRows, 80), vterm_free) {
  // UTF-8 is on for both kinds of caller, because Feed turns CP437 bytes into UTF-8 before
  // libvterm sees them.
  vterm_set_utf8(Term.get(), 1);
  vterm_output_set_callback(Term.get(), Answer, this);
  Screen = vterm_obtain_screen(Term.get());
  vterm_screen_set_callbacks(Screen, &ScreenCallbacks, this);
  vterm_screen_reset(Screen, 1);
}

CallerTerminal::~CallerTerminal() {
  if (Fd >= 0) close(Fd);
}

void CallerTerminal::Feed(const char* bytes, size_t length) {
  Received.append(bytes, length);
  if (Reads == CallerReads::Utf8) {
    vterm_input_write(Term.get(), bytes, length);
    return;
  }
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    // InEscape outlives the call, so a sequence split between two reads still passes through
    // unconverted.
    if (InEscape || byte == 27) {
      out += static_cast<char>(byte);
      // Parameters and '[' keep the sequence open and any other byte ends it: in ESC[2J the J is
      // passed on as it is, and the next byte is text again.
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
  // A timeout is no failure: the result stays true until a read has found the line closed.
  if (Fd < 0 || poll(&p, 1, milliseconds) <= 0) return !Closed;
  char chunk[8192];
  const ssize_t n = read(Fd, chunk, sizeof chunk);
  // A read error counts as a closed line, just as end of file does.
  if (n <= 0) {
    Closed = true;
    return false;
  }
  Feed(chunk, static_cast<size_t>(n));
  return true;
}

void CallerTerminal::Send(const std::string& bytes) {
  // A short write fails the test too, but the assertion returns only from Send, so the caller's
  // code runs on.
  ASSERT_EQ(write(Fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string CallerTerminal::Row(int row) const {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += VTermCellAt(Screen, row, column).Text;
  return text;
}

bool CallerTerminal::Shows(const std::string& text) const {
  // Each row is searched by itself, so text that wraps onto the next row is not found.
  for (int row = 1; row <= CallerRows; ++row) {
    if (Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace torvanix::test
