// A terminal for runs of the real door binary: the door is started on a
// pseudo-terminal in a temporary directory of its own, and every byte it
// writes is fed into a libvterm screen that tests read back cell by cell.
// Rows and columns count from 1, as the door's own screen does.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvanix::test {

inline constexpr int PtyRows = 25;
inline constexpr int PtyColumns = 80;
inline constexpr std::chrono::milliseconds PtyTimeout{10000};

struct PtyOptions {
  std::string Binary;
  std::vector<std::string> Arguments;
  std::vector<std::string> FilesToCopy;  // into the working directory
  // A caller's line to hand the door as its standard input and output; the
  // pseudo-terminal stays its controlling terminal, the sysop's. -1: none.
  int LineFd = -1;
  std::string Term = "xterm-256color";  // the door's TERM
  int Rows = PtyRows;                   // the terminal's size
};

// Colour numbers are palette indexes (0-7 the ANSI colours, 8-15 their bright
// forms); PtyDefaultColour is the terminal's own default colour.
inline constexpr int PtyDefaultColour = -1;
inline constexpr int PtyRgbColour = -2;

struct PtyCell {
  std::string Text;  // UTF-8; a blank for an empty cell
  int Foreground = PtyDefaultColour;
  int Background = PtyDefaultColour;
  bool Bold = false;
  bool Blink = false;
  bool Reverse = false;
  bool Underline = false;
};

struct PtyTerminal {
  PtyTerminal() = default;
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;
  ~PtyTerminal();

  std::string Directory;  // the door's working directory
  pid_t Pid = -1;
  int MasterFd = -1;  // -1 once the door closed its side of the terminal
  int PidFd = -1;     // readable when the door has ended; -1 when unsupported
  VTerm* Term = nullptr;
  VTermScreen* Screen = nullptr;
  bool AltScreen = false;     // the door switched to the alternate screen
  bool CursorVisible = true;  // as the door last set it
  bool Exited = false;
  int WaitStatus = 0;  // from waitpid, once Exited
  termios Settings{};  // the terminal's modes as the door left them at exit
  bool SettingsValid = false;
  int Rows = PtyRows;
};

// Starts the binary; false (with the reason in error) when it could not.
bool PtyStart(PtyTerminal& term, const PtyOptions& options, std::string& error);
// Kills the door if it still runs, and removes its directory.
void PtyStop(PtyTerminal& term);

// Sends bytes as if typed at the terminal.
bool PtyType(PtyTerminal& term, const std::string& keys);
// Presses a key of the terminal's own keyboard (an arrow, a function key):
// libvterm sends it as the terminal does in the modes the door set, the
// cursor keys' application mode among them.
bool PtyPressKey(PtyTerminal& term, VTermKey key);
// Gives the terminal another number of rows, as a window resized does: the
// door is told by SIGWINCH.
bool PtyResize(PtyTerminal& term, int rows);
// Feeds whatever the door writes into the screen for the given time.
void PtyPumpFor(PtyTerminal& term, std::chrono::milliseconds time);
// Waits, feeding the screen, until done() holds; false on time-out.
bool PtyWaitFor(PtyTerminal& term, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = PtyTimeout);
bool PtyWaitForText(PtyTerminal& term, const std::string& text,
                    std::chrono::milliseconds timeout = PtyTimeout);
// Waits for the door to end; false on time-out.
bool PtyWaitForExit(PtyTerminal& term, std::chrono::milliseconds timeout = PtyTimeout);

// What the screen shows.
std::string PtyRowText(const PtyTerminal& term, int row);
std::string PtyTextAt(const PtyTerminal& term, int row, int column, int length);
bool PtyScreenShows(const PtyTerminal& term, const std::string& text);
PtyCell PtyCellAt(const PtyTerminal& term, int row, int column);
// A cell of any libvterm screen, rows and columns from 1.
PtyCell VTermCellAt(VTermScreen* screen, int row, int column);
// Every row joined by line ends, for failure messages.
std::string PtyScreenDump(const PtyTerminal& term);
// A code point appended to text in UTF-8.
void AppendUtf8(std::string& text, uint32_t c);

// The texts as the NULL-ended array of pointers exec takes; they must
// outlive it.
std::vector<char*> PointersTo(std::vector<std::string>& texts);

// The exit code of a door that ended normally, else -1.
int PtyExitCode(const PtyTerminal& term);

}  // namespace torvanix::test
