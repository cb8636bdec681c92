// The screen hand-over: each screen runs and names the screen that follows,
// and a jump from deep inside a wait (the call ends) unwinds to the loop
// first, so a caller who plays again and again runs in constant stack. The
// shell hands the loop its table of screens.
#pragma once

#include <span>

namespace torvanix {

enum class ShellScreen { MainMenu, ShowMenu, AskAnsi, LeaveGame, SelectMachine };

struct ScreenJump {
  ShellScreen To;
};

struct ScreenEntry {
  ShellScreen Id;
  ShellScreen (*Run)();
};

// Leaves whatever runs now and goes on with screen `to`.
[[noreturn]] void JumpTo(ShellScreen to);
// Runs screens from `first` until the program ends; a screen not in the
// table goes on with the menu.
void RunScreens(ShellScreen first, std::span<const ScreenEntry> screens);

}  // namespace torvanix
