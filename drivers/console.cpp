// The sysop console over ncursesw.
#define _XOPEN_SOURCE_EXTENDED 1
#include "drivers/console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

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

void DrawCell(int row, int column, ScreenCell cell) {
  const int fg = cell.Attr & 15;
  const int bg = cell.Attr >> 4 & 7;
  attr_t attrs = (cell.Attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  if (Console.ManyColours) {
    pair = static_cast<short>(bg * 16 + fg + 1);
  } else {
    pair = static_cast<short>(bg * 8 + (fg & 7) + 1);
    if (fg >= 8) attrs |= A_BOLD;
  }
  const wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.Char)), 0};
  cchar_t cc{};
  setcchar(&cc, glyph, attrs, pair, nullptr);
  mvadd_wch(row, column, &cc);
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
  attrset(A_REVERSE);
  mvaddnstr(0, 0, note.c_str(), COLS);
  clrtoeol();
  attrset(A_NORMAL);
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

bool StartCurses(int fd) {
  TermFile = fdopen(dup(fd), "r+");
  if (TermFile == nullptr) return false;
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
  set_escdelay(25);
  if (has_colors()) InitColours();
  // Until the screen has once been left and taken back, ncurses flushes its
  // output after every cursor move, several writes a refresh; taken back at
  // once, a refresh is written whole.
  endwin();
  refresh();
  return true;
}

void EndCurses() {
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
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failed("no terminal of its own");
  for (const int line : lineFds) {
    if (line >= 0 && IsControllingTerminal(line)) {
      close(fd);
      return Failed("the terminal is the caller's line");
    }
  }
  if (!LockTerminal() && needLock) {
    close(fd);
    return Failed("another door draws on this terminal");
  }
  if (!StartCurses(fd)) {
    close(fd);
    UnlockTerminal();
    const char* term = std::getenv("TERM");
    return Failed("TERM=" + std::string(term == nullptr ? "" : term) +
                  " is unknown or unusable here");
  }
  if (needLock) LetGoOfTerminal(fd);
  Console.Backend = ConsoleBackend::Curses;
  Console.InputFd = fd;
  Console.ShownValid = false;
  return true;
}

void ConsoleClose() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  ConsoleRefresh();
  curs_set(1);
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
    clear();
  }
  if (layout.NoteRow >= 0) DrawNote(layout);
  for (int r = 0; r < ScreenRows; ++r) {
    const int at = TerminalRow(layout, r + 1);
    if (at >= 0 && (!Console.ShownValid || RowChanged(r))) DrawRow(r, at);
  }
  Console.ShownValid = true;
  const int cursorRow = TerminalRow(layout, Screen.CursorRow);
  curs_set(Screen.CursorVisible && cursorRow >= 0 ? 1 : 0);
  move(std::max(cursorRow, 0), std::min(Screen.CursorColumn, std::min(COLS, ScreenColumns)) - 1);
  refresh();
}

int ConsoleTerminalRows() {
  return Console.Backend == ConsoleBackend::Curses ? LINES : 0;
}

void ConsoleDrawBar(int row, const std::string& text) {
  if (Console.Backend != ConsoleBackend::Curses) return;
  int y = 0;
  int x = 0;
  getyx(stdscr, y, x);
  attrset(A_REVERSE);
  mvaddnstr(row, 0, text.c_str(), std::min(COLS - 1, static_cast<int>(text.size())));
  attrset(A_NORMAL);
  move(y, x);
  refresh();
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

void ConsolePump() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  for (;;) {
    if (Console.MostKeys > 0 && Console.Keys.size() >= Console.MostKeys) break;
    wint_t code = 0;
    const int status = get_wch(&code);
    if (status == ERR) break;
    if (status == KEY_CODE_YES && code == KEY_RESIZE) {
      Console.ShownValid = false;
      clear();
      continue;
    }
    std::string key = ConsoleKeyFromCurses(status, static_cast<unsigned>(code));
    if (!key.empty()) Console.Keys.push_back(std::move(key));
  }
}

std::string ConsoleReadKey() {
  ConsolePump();
  if (Console.Keys.empty()) return "";
  std::string key = std::move(Console.Keys.front());
  Console.Keys.pop_front();
  return key;
}

}  // namespace torvanix
