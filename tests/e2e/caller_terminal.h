// A caller's terminal for the end-to-end tests: the bytes the door sends on
// the caller's socket, rendered with libvterm as it ships (an xterm, which
// does not home the cursor on ESC[2J), either as an ANSI-BBS terminal reads
// them (each byte a CP437 glyph) or as today's terminals do (UTF-8). It
// answers the door's queries (a cursor position report) on the socket, keeps
// whether the door left its cursor shown, and keeps every byte it was given.
// Rows and columns count from 1.
#pragma once

#include <vterm.h>

#include <memory>
#include <string>

namespace torvanix::test {

inline constexpr int CallerRows = 24;  // the usual size of a caller's terminal

// How the terminal reads the bytes it is sent.
enum class CallerReads { Cp437, Utf8 };

struct CallerTerminal {
  explicit CallerTerminal(CallerReads reads = CallerReads::Cp437);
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
  CallerReads Reads;
  std::unique_ptr<VTerm, void (*)(VTerm*)> Term;
  VTermScreen* Screen = nullptr;
  bool InEscape = false;
  bool Closed = false;
  bool CursorVisible = true;  // as the door last set it
  std::string Received;       // every byte fed, as it came
};

}  // namespace torvanix::test
