// The sysop console: screen memory drawn with ncursesw on the controlling
// terminal, and the local keyboard read from it without waiting. Keys come as
// PC key codes: an ordinary key as its character, a special key as a zero
// character followed by its scan code (F1-F10 59-68, Up 72, Down 80, ...).
// Without such a terminal the door runs headless; tests use a key queue.
#pragma once

#include <deque>
#include <string>

#include "drivers/screen.h"

namespace torvanix {

enum class ConsoleBackend { Headless, Curses, Test };

struct ConsoleState {
  ConsoleBackend Backend = ConsoleBackend::Headless;
  std::deque<std::string> Keys;                 // local keys read but not yet taken
  ScreenCell Shown[ScreenRows][ScreenColumns];  // what the terminal shows
  bool ShownValid = false;
  int InputFd = -1;          // the terminal, for waits; -1 when none
  bool ManyColours = false;  // 16 foregrounds on 8 backgrounds as pairs
};

extern ConsoleState Console;

// Opens the console on the controlling terminal unless that terminal is the
// caller's line (lineFd names it, -1 for none); otherwise headless.
void ConsoleOpen(int lineFd);
void ConsoleClose();
// The console's terminal hung up or failed: the door goes on headless for
// the rest of the call.
void ConsoleLost();
// Draws the cells that changed since the last refresh, and the cursor.
void ConsoleRefresh();
// Moves every key waiting at the terminal into Keys.
void ConsolePump();
// The next local key, or an empty text when none is waiting.
std::string ConsoleReadKey();

// Special key texts.
std::string SpecialKey(int scanCode);
inline constexpr int ScanF7 = 65;
inline constexpr int ScanF10 = 68;

// The PC key text of an ncurses key code (from get_wch); empty when none.
std::string ConsoleKeyFromCurses(int status, unsigned code);

// The test keyboard (testkeys.cpp): the key queue alone, filled by tests;
// "\0" and the next character make one special key.
void ConsoleUseTest();
void ConsoleTypeKeys(const std::string& keys);

}  // namespace torvanix
