// The sysop console over ncursesw.
#define _XOPEN_SOURCE_EXTENDED 1
#include "drivers/console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <clocale>
#include <cstdio>

#include "drivers/cp437.h"

namespace torvanix {

ConsoleState Console;

namespace {

SCREEN* Term = nullptr;
FILE* TermFile = nullptr;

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

}  // namespace

void ConsoleOpen(int lineFd) {
  // Opened once a run: at start-up for a local run, else once the logon knows
  // the caller's line.
  if (Console.Backend != ConsoleBackend::Headless || Term != nullptr) return;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (lineFd >= 0 && IsControllingTerminal(lineFd)) {
    close(fd);
    return;
  }
  TermFile = fdopen(fd, "r+");
  SetUtf8Locale();
  Term = newterm(nullptr, TermFile, TermFile);
  if (Term == nullptr) {
    fclose(TermFile);
    TermFile = nullptr;
    return;
  }
  set_term(Term);
  raw();
  noecho();
  nonl();
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  set_escdelay(25);
  if (has_colors()) InitColours();
  Console.Backend = ConsoleBackend::Curses;
  Console.InputFd = fd;
  Console.ShownValid = false;
}

void ConsoleClose() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  ConsoleRefresh();
  curs_set(1);
  endwin();
  delscreen(Term);
  fclose(TermFile);
  Term = nullptr;
  TermFile = nullptr;
  Console.Backend = ConsoleBackend::Headless;
  Console.InputFd = -1;
}

void ConsoleLost() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  // The terminal is gone: nothing is drawn on it any more, not even the
  // reset endwin() would send.
  delscreen(Term);
  fclose(TermFile);
  Term = nullptr;
  TermFile = nullptr;
  Console.Backend = ConsoleBackend::Headless;
  Console.InputFd = -1;
}

void ConsoleRefresh() {
  if (Console.Backend != ConsoleBackend::Curses) return;
  const int rows = std::min(LINES, ScreenRows);
  const int columns = std::min(COLS, ScreenColumns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // The bottom right cell of a terminal as small as the screen is never
      // drawn: writing it would scroll some terminals.
      if (r == LINES - 1 && c == COLS - 1) continue;
      const ScreenCell cell = Screen.Cells[r][c];
      if (Console.ShownValid && SameCell(Console.Shown[r][c], cell)) continue;
      DrawCell(r, c, cell);
      Console.Shown[r][c] = cell;
    }
  }
  Console.ShownValid = true;
  curs_set(Screen.CursorVisible ? 1 : 0);
  move(std::min(Screen.CursorRow, rows) - 1, std::min(Screen.CursorColumn, columns) - 1);
  refresh();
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
