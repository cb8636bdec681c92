// The sysop console: ncursesw sets the terminal up, knows its key sequences,
// takes its resizes and puts it back; the cells are drawn by a writer of the
// console's own, which sends each changed cell once and a colour only when it
// changes (ncurses would reset the colours after every refresh and set them
// again before the next cell), with the terminal's own capabilities from
// terminfo; the keys are read and decoded by a reader of its own.
#define _XOPEN_SOURCE_EXTENDED 1
#include "drivers/console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "drivers/cp437.h"

namespace torvanix {

ConsoleState Console;

namespace {

SCREEN* Term = nullptr;
FILE* TermFile = nullptr;
int LockFd = -1;                 // the terminal's lock while the console is open
struct sigaction StopBefore {};  // SIGTSTP as it was before the console opened

// PC palette order to curses colour numbers.
constexpr short CursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct CursesKey {
  int Code;
  int Scan;
};

constexpr CursesKey SpecialKeys[] = {{KEY_UP, 72},    {KEY_DOWN, 80},   {KEY_LEFT, 75},
                                     {KEY_RIGHT, 77}, {KEY_HOME, 71},   {KEY_END, 79},
                                     {KEY_PPAGE, 73}, {KEY_NPAGE, 81},  {KEY_IC, 82},
                                     {KEY_DC, 83},    {KEY_F(11), 133}, {KEY_F(12), 134}};

// Whether fd is this process's controlling terminal. (A descriptor opened
// through /dev/tty reports /dev/tty itself to fstat, so device numbers cannot
// tell; the terminal's session can.)
bool IsControllingTerminal(int fd) {
  return isatty(fd) != 0 && tcgetsid(fd) == getsid(0);
}

void SetUtf8Locale() {
  setlocale(LC_ALL, "");
  if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

void InitColours() {
  start_color();
  Console.ManyColours = COLORS >= 16 && COLOR_PAIRS > 128;
  const int foregrounds = Console.ManyColours ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      const short colour = static_cast<short>(CursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
      init_pair(static_cast<short>(bg * foregrounds + fg + 1), colour, CursesColour[bg]);
    }
  }
}

// What the writer knows of the terminal: where its cursor is, the colour it
// draws in and whether the cursor shows; -1 where it does not know (at the
// start, after a clear, after a write into the last column).
struct WriterState {
  std::string Out;  // the bytes of one refresh, written at once
  int Row = -1;
  int Column = -1;
  int Attr = -1;
  int CursorShown = -1;
};

WriterState Writer;

// The terminal's capabilities the writer sends, looked up in terminfo once
// when the console opens (a lookup by name costs more than the echo of a key
// it would serve); nullptr where the terminal has none.
struct Capabilities {
  const char* Left = nullptr;
  const char* Address = nullptr;
  const char* Reset = nullptr;
  const char* Bold = nullptr;
  const char* Blink = nullptr;
  const char* Foreground = nullptr;
  const char* Background = nullptr;
  const char* HideCursor = nullptr;
  const char* ShowCursor = nullptr;
  const char* Clear = nullptr;
  const char* Reverse = nullptr;
  const char* EraseLine = nullptr;
  bool Colours = false;
  bool LastCellWritable = true;  // writing it does not scroll the terminal
};

Capabilities Caps;

constexpr std::pair<const char*, const char * Capabilities::*> CapabilityNames[] = {
    {"cub1", &Capabilities::Left},        {"cup", &Capabilities::Address},
    {"sgr0", &Capabilities::Reset},       {"bold", &Capabilities::Bold},
    {"blink", &Capabilities::Blink},      {"setaf", &Capabilities::Foreground},
    {"setab", &Capabilities::Background}, {"civis", &Capabilities::HideCursor},
    {"cnorm", &Capabilities::ShowCursor}, {"clear", &Capabilities::Clear},
    {"rev", &Capabilities::Reverse},      {"el", &Capabilities::EraseLine}};

void LookUpCapabilities() {
  Caps = Capabilities{};
  for (const auto& [name, field] : CapabilityNames) {
    const char* capability = tigetstr(const_cast<char*>(name));
    if (capability != reinterpret_cast<char*>(-1)) Caps.*field = capability;
  }
  Caps.Colours = has_colors();
  // A terminal that wraps at once on its last column (no xenl) would scroll
  // when the bottom right cell is written.
  Caps.LastCellWritable =
      tigetflag(const_cast<char*>("am")) == 0 || tigetflag(const_cast<char*>("xenl")) > 0;
}

void Put(const char* capability) {
  if (capability != nullptr) Writer.Out += capability;
}

void PutParameter(const char* capability, int value) {
  if (capability != nullptr) Put(tiparm(capability, value));
}

// To a cell: one column back on the same row (a backspace's echo) by the
// terminal's cursor left, else by its absolute address.
void MoveTo(int row, int column) {
  if (row == Writer.Row && column == Writer.Column) return;
  if (row == Writer.Row && column == Writer.Column - 1 && Caps.Left != nullptr) {
    Put(Caps.Left);
  } else if (Caps.Address != nullptr) {
    Put(tiparm(Caps.Address, row, column));
  }
  Writer.Row = row;
  Writer.Column = column;
}

// How a screen attribute is drawn: its colours as terminal colour numbers,
// and bold (the bright foregrounds of an 8-colour terminal) and blink.
struct Drawn {
  int Foreground;
  int Background;
  bool Bold;
  bool Blink;
};

Drawn DrawnOf(int attr) {
  const int fg = attr & 15;
  const bool bright = fg >= 8;
  const int colour = CursesColour[fg & 7] + (bright && Console.ManyColours ? 8 : 0);
  return {colour, CursesColour[attr >> 4 & 7], bright && !Console.ManyColours, (attr & 0x80) != 0};
}

// Sets the colour of the cells that follow: only what changed, with a reset
// first when bold or blink must go.
void SetAttr(int attr) {
  if (attr == Writer.Attr) return;
  const Drawn want = DrawnOf(attr);
  Drawn had = Writer.Attr < 0 ? Drawn{-1, -1, false, false} : DrawnOf(Writer.Attr);
  if (Writer.Attr < 0 || (had.Bold && !want.Bold) || (had.Blink && !want.Blink)) {
    Put(Caps.Reset);
    had = Drawn{-1, -1, false, false};
  }
  if (want.Bold && !had.Bold) Put(Caps.Bold);
  if (want.Blink && !had.Blink) Put(Caps.Blink);
  if (Caps.Colours && want.Foreground != had.Foreground) {
    PutParameter(Caps.Foreground, want.Foreground);
  }
  if (Caps.Colours && want.Background != had.Background) {
    PutParameter(Caps.Background, want.Background);
  }
  Writer.Attr = attr;
}

// The bottom right cell is left alone where writing it would scroll.
bool Writable(int row, int column) {
  return row < LINES - 1 || column < COLS - 1 || Caps.LastCellWritable;
}

void DrawCell(int row, int column, ScreenCell cell) {
  if (!Writable(row, column)) return;
  MoveTo(row, column);
  SetAttr(cell.Attr);
  Writer.Out += Cp437Glyph(cell.Char);
  Writer.Column = column + 1 < COLS ? column + 1 : -1;
  if (Writer.Column < 0) Writer.Row = -1;
}

void ShowCursor(bool shown) {
  if (Writer.CursorShown == (shown ? 1 : 0)) return;
  Put(shown ? Caps.ShowCursor : Caps.HideCursor);
  Writer.CursorShown = shown ? 1 : 0;
}

// The terminal cleared, as ncurses clears it: in white on black.
void ClearTerminal() {
  SetAttr(0x07);
  Put(Caps.Clear);
  Writer.Row = 0;
  Writer.Column = 0;
}

// Text in reverse at a terminal row, then the colour unknown again.
void PutReverse(int row, const std::string& text, bool toEnd) {
  MoveTo(row, 0);
  Put(Caps.Reset);
  Put(Caps.Reverse);
  Writer.Out += text;
  if (toEnd) Put(Caps.EraseLine);
  Put(Caps.Reset);
  Writer.Attr = -1;
  Writer.Row = -1;
}

void ForgetTerminal() {
  Writer = WriterState{};
}

// What a refresh gathered, written in one go. (ncurses writes what it
// draws itself, at once and never through the stream; only the text left on
// the terminal at the end goes through the stream, flushed there.)
void Flush() {
  if (TermFile == nullptr || Writer.Out.empty()) return;
  const char* bytes = Writer.Out.data();
  size_t left = Writer.Out.size();
  while (left > 0) {
    const ssize_t n = write(fileno(TermFile), bytes, left);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) {
      bytes += n;
      left -= static_cast<size_t>(n);
    }
  }
  Writer.Out.clear();
}

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.Char == b.Char && a.Attr == b.Attr;
}

// Whether a row of screen memory (0-based) differs from what the terminal
// shows: most refreshes change one row or none, and a row compared whole is
// cheaper than its cells one by one.
bool RowChanged(int row) {
  return std::memcmp(Console.Shown[row], Screen.Cells[row], sizeof Screen.Cells[row]) != 0;
}

// Hands ncurses the cells of a row that changed, at terminal row at.
void DrawRow(int row, int at) {
  for (int c = 0; c < std::min(COLS, ScreenColumns); ++c) {
    const ScreenCell cell = Screen.Cells[row][c];
    if (Console.ShownValid && SameCell(Console.Shown[row][c], cell)) continue;
    DrawCell(at, c, cell);
    Console.Shown[row][c] = cell;
  }
}

// A line at the top of a terminal too small for the screen, saying so.
void DrawNote(const ConsoleLayout&) {
  const std::string note = "Torvanix: the console wants 80 x 25; this terminal is " +
                           std::to_string(COLS) + " x " + std::to_string(LINES);
  PutReverse(0, note.substr(0, static_cast<size_t>(std::max(COLS, 0))), true);
}

bool Failed(const std::string& why) {
  Console.Failure = why;
  return false;
}

// The controlling terminal's device number, from the process's status.
long TerminalNumber() {
  std::ifstream stat("/proc/self/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long parent = 0, group = 0, session = 0, terminal = 0;
  fields >> state >> parent >> group >> session >> terminal;
  return terminal;
}

// The lock on the terminal: a name in the abstract socket space, which one
// process at a time may hold and which goes with the process however it
// ends. False when another door holds it.
bool LockTerminal() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "torvanix-console-" + std::to_string(TerminalNumber());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return false;
  }
  LockFd = fd;
  return true;
}

void UnlockTerminal() {
  if (LockFd >= 0) close(LockFd);
  LockFd = -1;
}

// A remote call's console: a board sends SIGHUP when the caller hangs up,
// so the console's own terminal must not. Given up as the controlling
// terminal (its SIGHUP of that moment taken back), the terminal's end shows
// as a hang-up on its descriptor instead, and the door goes on headless.
void LetGoOfTerminal(int fd) {
  sigset_t hangUp, old;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangUp, &old);
  ioctl(fd, TIOCNOTTY);
  const timespec now{};
  while (sigtimedwait(&hangUp, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A stop request ignored while the console is open. The console's terminal
// is raw, so Ctrl-Z is a key and only a kill can ask for a stop; and a
// SIGTSTP that is not the default when the console opens keeps ncurses from
// catching it, which it would pay for with a pair of sigaction() calls
// around every refresh.
void IgnoreStops() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTSTP, &ignore, &StopBefore);
}

void RestoreStops() {
  sigaction(SIGTSTP, &StopBefore, nullptr);
}

// The keyboard: the terminal's bytes read without waiting on the console's
// own descriptor and decoded as ncurses would with its keypad on, against
// ncurses's own table of the terminal's key sequences, so that a key costs
// one read() and no more (ncurses's reader polls before every byte, and
// again to find there is none). A resize still goes through ncurses, which
// takes the new size and answers KEY_RESIZE.
struct KeyboardState {
  ConsoleKeyTable Table;
  std::string Pending;  // read from the terminal, not yet a whole key
};

KeyboardState Keyboard;
constexpr int EscapeDelayMs = 25;  // the wait for the rest of a key sequence
constexpr size_t ReadSize = 256;   // what one read() of the terminal takes at most

// Set by the handler, which may run on any of the door's threads.
std::atomic<bool> ResizeSignalled{false};
struct sigaction CursesResize {};  // ncurses's own SIGWINCH handler
bool ResizeChained = false;

// Notes the resize for the keyboard and hands the signal on to ncurses.
void OnResize(int signal) {
  ResizeSignalled.store(true);
  CursesResize.sa_handler(signal);
}

// Set up once ncurses has caught SIGWINCH (it does when nothing else has).
void ChainResize() {
  ResizeSignalled.store(false);
  if (sigaction(SIGWINCH, nullptr, &CursesResize) != 0) return;
  const auto handler = CursesResize.sa_handler;
  if ((CursesResize.sa_flags & SA_SIGINFO) != 0 || handler == SIG_DFL || handler == SIG_IGN) {
    return;
  }
  struct sigaction ours = CursesResize;
  ours.sa_handler = OnResize;
  ResizeChained = sigaction(SIGWINCH, &ours, nullptr) == 0;
}

void UnchainResize() {
  if (ResizeChained) sigaction(SIGWINCH, &CursesResize, nullptr);
  ResizeChained = false;
}

void LoadKeyTable() {
  Keyboard = KeyboardState{};
  Keyboard.Table.Lookup = key_defined;
  for (int byte = 1; byte < 256; ++byte) {
    const char run[2] = {static_cast<char>(byte), '\0'};
    Keyboard.Table.StartsKey[byte] = key_defined(run) != 0;
  }
}

// Appends what the terminal holds to Pending; false when it held nothing.
// drained: it held less than one read takes, so nothing more waits there.
bool ReadTerminal(bool& drained) {
  char bytes[ReadSize];
  const ssize_t n = read(Console.InputFd, bytes, sizeof bytes);
  drained = n < static_cast<ssize_t>(sizeof bytes);
  if (n <= 0) return false;
  Keyboard.Pending.append(bytes, static_cast<size_t>(n));
  return true;
}

// Whether more comes within the escape delay, as ncurses waits for the rest
// of a key sequence begun.
bool RestComes() {
  pollfd wait{Console.InputFd, POLLIN, 0};
  return poll(&wait, 1, EscapeDelayMs) > 0;
}

bool KeysFull() {
  return Console.MostKeys > 0 && Console.Keys.size() >= Console.MostKeys;
}

// Moves the keys the terminal holds into Keys, up to MostKeys; a partial
// UTF-8 character waits in Pending for its rest. False when Keys filled up
// before the terminal was read to its end.
bool ReadKeys() {
  bool drained = false;
  while (!KeysFull()) {
    ConsoleDecoded decoded = ConsoleDecodeKey(Keyboard.Pending, Keyboard.Table, false);
    if (decoded.Used == 0) {
      if (!drained && ReadTerminal(drained)) continue;
      if (!decoded.SequenceBegun) return true;
      drained = false;
      if (RestComes() && ReadTerminal(drained)) continue;
      decoded = ConsoleDecodeKey(Keyboard.Pending, Keyboard.Table, true);
    }
    Keyboard.Pending.erase(0, decoded.Used);
    if (!decoded.Key.empty()) Console.Keys.push_back(std::move(decoded.Key));
  }
  return false;
}

// ncurses has taken the new size and brings its own idea of the terminal up
// to date; then the terminal is cleared and the next refresh draws every
// cell again.
void RedrawAfterResize() {
  refresh();
  ForgetTerminal();
  ClearTerminal();
  Console.ShownValid = false;
}

// After a resize, ncurses's reader: it answers KEY_RESIZE once it has taken
// the new size, after any key it read first; to the end, so that nothing it
// read waits in its own buffer. A character begun is dropped, as ncurses
// drops one broken off.
void ReadKeysThroughCurses() {
  ResizeSignalled.store(false);
  Keyboard.Pending.clear();
  for (;;) {
    wint_t code = 0;
    const int status = get_wch(&code);
    if (status == ERR) return;
    if (status == KEY_CODE_YES && code == KEY_RESIZE) {
      RedrawAfterResize();
      continue;
    }
    std::string key = ConsoleKeyFromCurses(status, static_cast<unsigned>(code));
    if (!key.empty()) Console.Keys.push_back(std::move(key));
  }
}

// ncurses on the terminal's descriptor fd, which it keeps (closed when
// ncurses cannot start).
bool StartCurses(int fd) {
  TermFile = fdopen(fd, "r+");
  if (TermFile == nullptr) {
    close(fd);
    return false;
  }
  SetUtf8Locale();
  IgnoreStops();
  Term = newterm(nullptr, TermFile, TermFile);
  if (Term == nullptr) {
    RestoreStops();
    fclose(TermFile);
    TermFile = nullptr;
    return false;
  }
  set_term(Term);
  // A refresh is drawn whole, without looking for typed keys on the way:
  // ncurses would flush and poll the terminal several times a refresh, and
  // the keys are read right after it anyway.
  typeahead(-1);
  raw();
  noecho();
  nonl();
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  set_escdelay(EscapeDelayMs);
  if (has_colors()) InitColours();
  LookUpCapabilities();
  LoadKeyTable();
  ChainResize();
  // Until the screen has once been left and taken back, ncurses flushes its
  // output after every cursor move, several writes a refresh; taken back at
  // once, a refresh is written whole.
  endwin();
  refresh();
  // Leaving the screen took the terminal out of its keypad mode, which
  // ncurses would set again at its first read of a key: the keyboard reads
  // them itself, so it is set here.
  keypad(stdscr, TRUE);
  ForgetTerminal();
  return true;
}

void EndCurses() {
  UnchainResize();
  Keyboard.Pending.clear();
  delscreen(Term);
  fclose(TermFile);
  Term = nullptr;
  TermFile = nullptr;
  RestoreStops();
  if (Console.InputFd >= 0) close(Console.InputFd);
  Console.Backend = ConsoleBackend::Headless;
  Console.InputFd = -1;
  UnlockTerminal();
}

// The last screen's text, left on the terminal once curses has given it
// back, so the closing messages stay where the sysop can read them.
void LeaveTextOnTerminal() {
  int last = ScreenRows;
  while (last > 0 && ScreenText(last).find_first_not_of(' ') == std::string::npos) --last;
  std::string text;
  for (int row = 1; row <= last; ++row) {
    std::string line;
    for (int column = 1; column <= ScreenColumns; ++column) {
      line += Cp437Glyph(Screen.Cells[row - 1][column - 1].Char);
    }
    text += line.substr(0, line.find_last_not_of(' ') + 1) + "\r\n";
  }
  fputs(text.c_str(), TermFile);
  fflush(TermFile);
}

}  // namespace

bool ConsoleOpen(std::span<const int> lineFds, bool needLock) {
  // Opened once a run: at start-up for a local run, else once the settings
  // say whether a remote call may draw one.
  if (Console.Backend != ConsoleBackend::Headless || Term != nullptr) return true;
  // Two descriptions of the terminal: ncurses's, whose writes block so that
  // nothing drawn is lost, and the keyboard's, whose reads never do.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failed("no terminal of its own");
  const int keys = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (keys < 0) {
    close(fd);
    return Failed("no terminal of its own");
  }
  for (const int line : lineFds) {
    if (line >= 0 && IsControllingTerminal(line)) {
      close(fd);
      close(keys);
      return Failed("the terminal is the caller's line");
    }
  }
  if (!LockTerminal() && needLock) {
    close(fd);
    close(keys);
    return Failed("another door draws on this terminal");
  }
  if (!StartCurses(fd)) {
    close(keys);
    UnlockTerminal();
    const char* term = std::getenv("TERM");
    return Failed("TERM=" + std::string(term == nullptr ? "" : term) +
                  " is unknown or unusable here");
  }
  if (needLock) LetGoOfTerminal(keys);
  Console.Backend = ConsoleBackend::Curses;
  Console.InputFd = keys;
  Console.ShownValid = false;
  return true;
}

void ConsoleClose() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  ConsoleRefresh();
  // ncurses puts the terminal back believing it drew in its normal colours
  // with the cursor shown: so it is left, first.
  Put(Caps.Reset);
  Put(Caps.ShowCursor);
  Flush();
  endwin();
  LeaveTextOnTerminal();
  EndCurses();
}

void ConsoleLost() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  // The terminal is gone: nothing is drawn on it any more, not even the
  // reset endwin() would send.
  EndCurses();
  Console.Failure = "the terminal went away";
}

void ConsoleRefresh() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  const ConsoleLayout layout = LayoutFor(LINES, COLS, Screen.CursorRow);
  if (layout.FirstWindowRow != Console.FirstWindowRow) {
    Console.FirstWindowRow = layout.FirstWindowRow;  // the window moved: draw it all
    Console.ShownValid = false;
    ClearTerminal();
  }
  if (layout.NoteRow >= 0) DrawNote(layout);
  for (int r = 0; r < ScreenRows; ++r) {
    const int at = TerminalRow(layout, r + 1);
    if (at >= 0 && (!Console.ShownValid || RowChanged(r))) DrawRow(r, at);
  }
  Console.ShownValid = true;
  const int cursorRow = TerminalRow(layout, Screen.CursorRow);
  ShowCursor(Screen.CursorVisible && cursorRow >= 0);
  MoveTo(std::max(cursorRow, 0), std::min(Screen.CursorColumn, std::min(COLS, ScreenColumns)) - 1);
  Flush();
}

int ConsoleTerminalRows() {
  return Console.Backend == ConsoleBackend::Curses ? LINES : 0;
}

void ConsoleDrawBar(int row, const std::string& text) {
  if (Console.Backend != ConsoleBackend::Curses) return;
  const int y = Writer.Row;
  const int x = Writer.Column;
  // The bar covers the whole row, so nothing of what stood there shows
  // beside a short text.
  std::string bar = text;
  bar.resize(static_cast<size_t>(std::max(COLS - 1, 0)), ' ');
  PutReverse(row, bar, false);
  if (y >= 0 && x >= 0) MoveTo(y, x);
  Flush();
}

ConsoleLayout LayoutFor(int lines, int columns, int cursorRow) {
  ConsoleLayout layout;
  if (lines >= ScreenRows && columns >= ScreenColumns) return layout;
  // The status area keeps the bottom two rows and a note the top one; the
  // window gives up its top rows first, unless the cursor stands there.
  layout.NoteRow = lines >= StatusRows + 2 ? 0 : -1;
  layout.StatusTop = std::max(lines - StatusRows, 0);
  const int shown = std::max(layout.StatusTop - (layout.NoteRow + 1), 0);
  layout.ShownRows = shown;
  layout.FirstWindowRow = WindowRows - shown + 1;
  if (shown > 0 && cursorRow >= 1 && cursorRow < layout.FirstWindowRow) {
    layout.FirstWindowRow = cursorRow;
  }
  layout.WindowTop = layout.NoteRow + 1;
  return layout;
}

int TerminalRow(const ConsoleLayout& layout, int screenRow) {
  if (screenRow > WindowRows) return layout.StatusTop + screenRow - WindowRows - 1;
  if (screenRow < layout.FirstWindowRow) return -1;
  if (screenRow >= layout.FirstWindowRow + layout.ShownRows) return -1;
  return layout.WindowTop + screenRow - layout.FirstWindowRow;
}

std::string SpecialKey(int scanCode) {
  return std::string(1, '\0') + static_cast<char>(scanCode);
}

std::string ConsoleKeyFromCurses(int status, unsigned code) {
  if (status == KEY_CODE_YES) {
    if (code >= static_cast<unsigned>(KEY_F(1)) && code <= static_cast<unsigned>(KEY_F(10))) {
      return SpecialKey(58 + static_cast<int>(code - KEY_F0));
    }
    if (code == KEY_BACKSPACE) return "\b";
    if (code == KEY_ENTER) return "\r";
    for (const CursesKey& key : SpecialKeys) {
      if (static_cast<unsigned>(key.Code) == code) return SpecialKey(key.Scan);
    }
    return "";
  }
  if (status != OK) return "";
  if (code == 127) return "\b";  // the Backspace key of most terminals
  if (code < 128) return std::string(1, static_cast<char>(code));
  const int byte = UnicodeToCp437(static_cast<char32_t>(code));
  return byte < 0 ? "" : std::string(1, static_cast<char>(byte));
}

namespace {

// The lowest code point a UTF-8 sequence of each length may carry (a lower
// one is an overlong form).
constexpr char32_t LowestOfLength[5] = {0, 0, 0x80, 0x800, 0x10000};

size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// One character: a byte below 0x80, or a UTF-8 sequence; what is no
// character (a stray byte, a sequence broken off, an overlong form) is
// dropped up to where it ends.
ConsoleDecoded DecodeCharacter(std::string_view bytes) {
  const auto lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) return {ConsoleKeyFromCurses(OK, lead), 1};
  const size_t length = Utf8Length(lead);
  if (length == 0) return {"", 1};
  char32_t code = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {"", 0};  // its rest is still to come
    const auto next = static_cast<uint8_t>(bytes[i]);
    if ((next & 0xc0) != 0x80) return {"", i};
    code = code << 6 | (next & 0x3f);
  }
  const bool valid =
      code >= LowestOfLength[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
  return {valid ? ConsoleKeyFromCurses(OK, code) : "", length};
}

// What the first length bytes are among the terminal's key sequences.
int SequenceCode(std::string_view bytes, size_t length, const ConsoleKeyTable& table) {
  const std::string run(bytes.substr(0, length));
  if (run.find('\0') != std::string::npos) return 0;  // no sequence holds a NUL
  return table.Lookup(run.c_str());
}

}  // namespace

ConsoleDecoded ConsoleDecodeKey(std::string_view bytes, const ConsoleKeyTable& table,
                                bool restOverdue) {
  if (bytes.empty()) return {};
  if (table.Lookup != nullptr && table.StartsKey[static_cast<uint8_t>(bytes[0])]) {
    for (size_t length = 1; length <= bytes.size(); ++length) {
      const int code = SequenceCode(bytes, length, table);
      if (code > 0) {
        return {ConsoleKeyFromCurses(KEY_CODE_YES, static_cast<unsigned>(code)), length};
      }
      if (code == 0) return DecodeCharacter(bytes);  // no sequence: the first byte is a key
    }
    if (!restOverdue) return {"", 0, true};
  }
  return DecodeCharacter(bytes);
}

void ConsolePump() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  // What the keyboard read goes first; a resize then reads on through ncurses.
  if (ReadKeys() && ResizeSignalled.load()) ReadKeysThroughCurses();
}

std::string ConsoleReadKey() {
  ConsolePump();
  return ConsoleTakeKey();
}

std::string ConsoleTakeKey() {
  if (Console.Keys.empty()) return "";
  std::string key = std::move(Console.Keys.front());
  Console.Keys.pop_front();
  return key;
}

}  // namespace torvanix
