// A caller's terminal for the end-to-end tests: the bytes the door sends on
// the caller's socket, rendered with libvterm as it ships (an xterm, which
// does not home the cursor on ESC[2J), CP437 glyphs shown as an ANSI-BBS
// terminal shows them. Rows and columns count from 1.
#pragma once

#include <vterm.h>

#include <memory>
#include <string>

namespace torvanix::test {

inline constexpr int CallerRows = 24;  // the usual size of a caller's terminal

struct CallerTerminal {
  CallerTerminal();
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;
  ~CallerTerminal();

  // Renders bytes the door sent.
  void Feed(const char* bytes, size_t length);
  // Takes what the door sent within the time; false once it closed the line.
  bool Pump(int milliseconds = 0);
  void Send(const std::string& bytes);
  std::string Row(int row) const;
  bool Shows(const std::string& text) const;

  int Fd = -1;  // the caller's end of the socket, closed with the terminal
  std::unique_ptr<VTerm, void (*)(VTerm*)> Term;
  VTermScreen* Screen = nullptr;
  bool InEscape = false;
  bool Closed = false;
};

}  // namespace torvanix::test
