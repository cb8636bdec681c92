// The sysop console: screen memory drawn on the controlling terminal (set up
// and put back by ncursesw, its cells sent by the console's own writer, only
// those that changed), and the local keyboard read from it without waiting,
// decoded by the console's own reader against ncurses's key table. Keys come as
// PC key codes: an ordinary key as its character, a special key as a zero
// character followed by its scan code (F1-F10 59-68, Up 72, Down 80, ...).
// Without such a terminal the door runs headless; tests use a key queue.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "drivers/screen.h"

namespace torvanix {

enum class ConsoleBackend { Headless, Curses, Test };

struct ConsoleState {
  ConsoleBackend Backend = ConsoleBackend::Headless;
  std::deque<std::string> Keys;                 // local keys read but not yet taken
  ScreenCell Shown[ScreenRows][ScreenColumns];  // what the terminal shows
  bool ShownValid = false;
  int InputFd = -1;          // the terminal, for waits; -1 when none
  std::string Failure;       // why the console is not open, when it is not
  int FirstWindowRow = 1;    // of the layout last drawn
  bool ManyColours = false;  // 16 foregrounds on 8 backgrounds as pairs
  // A pump stops reading the terminal once Keys holds this many (0: no
  // limit), so a paste that comes faster than it is taken waits at the
  // terminal instead of piling up here.
  size_t MostKeys = 0;
};

extern ConsoleState Console;

// Opens the console on the controlling terminal; false, with the reason in
// Console.Failure, when the door stays headless. A terminal that is one of
// the caller's possible lines (lineFds) is never drawn on. The terminal's
// lock is taken when free, so a second door finds it held; with needLock a
// held lock keeps this door headless (a remote call), without it the door
// draws all the same (a local game owns the terminal it was started on).
bool ConsoleOpen(std::span<const int> lineFds, bool needLock);
void ConsoleClose();
// The console's terminal hung up or failed: the door goes on headless for
// the rest of the call.
void ConsoleLost();
// Draws the cells that changed since the last refresh, and the cursor.
void ConsoleRefresh();
// The rows of the console's terminal; 0 when the console is not drawn.
int ConsoleTerminalRows();
// Draws text in reverse on a row of the terminal (0-based), cut to its
// width less one, over whatever is there, and leaves the cursor where it
// was (a watcher's hint under or over screen memory).
void ConsoleDrawBar(int row, const std::string& text);

// Where screen memory stands on a terminal: on 80 x 25 and more, row for
// row; on a smaller one the status area keeps the bottom two rows, a note
// the top one, and the text window shows as many of its last rows as fit,
// or of the rows from the cursor's when the cursor stands above them.
inline constexpr int WindowRows = 23;
inline constexpr int StatusRows = 2;
struct ConsoleLayout {
  int NoteRow = -1;        // terminal row of the size note, -1 for none
  int WindowTop = 0;       // terminal row of the first window row shown
  int FirstWindowRow = 1;  // the first window row shown (1-based)
  int ShownRows = WindowRows;
  int StatusTop = WindowRows;  // terminal row of the status area's first row
};
ConsoleLayout LayoutFor(int lines, int columns, int cursorRow);
// The terminal row (0-based) of a screen row (1-based); -1 when not shown.
int TerminalRow(const ConsoleLayout& layout, int screenRow);
// Moves every key waiting at the terminal into Keys, up to MostKeys.
void ConsolePump();
// The next local key, or an empty text when none is waiting.
std::string ConsoleReadKey();
// The next local key already read from the terminal (the waits read what
// woke them), without reading it again; empty when none.
std::string ConsoleTakeKey();

// Special key texts.
std::string SpecialKey(int scanCode);
inline constexpr int ScanF7 = 65;
inline constexpr int ScanF10 = 68;

// The PC key text of an ncurses key code (from get_wch); empty when none.
std::string ConsoleKeyFromCurses(int status, unsigned code);

// The terminal's key sequences as the keyboard decodes them: the bytes that
// begin one, and what a run of bytes from such a byte is, as ncurses's
// key_defined() answers (the key's ncurses code, 0 for none, -1 for the
// start of a longer one).
struct ConsoleKeyTable {
  bool StartsKey[256] = {};
  int (*Lookup)(const char* bytes) = nullptr;
};

// The first key of bytes read from the terminal, as ncurses reads it with
// its keypad on: Used bytes make Key (an empty Key: bytes that make no PC
// key, dropped). Used is 0 while the bytes are not whole: the start of a key
// sequence (SequenceBegun) or of a UTF-8 character. Once the rest of a
// sequence is overdue (restOverdue), its first byte is a key of its own.
struct ConsoleDecoded {
  std::string Key;
  size_t Used = 0;
  bool SequenceBegun = false;
};
ConsoleDecoded ConsoleDecodeKey(std::string_view bytes, const ConsoleKeyTable& table,
                                bool restOverdue);

// The test keyboard (testkeys.cpp): the key queue alone, filled by tests;
// "\0" and the next character make one special key.
void ConsoleUseTest();
void ConsoleTypeKeys(const std::string& keys);

}  // namespace torvanix
