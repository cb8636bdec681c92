// The screen loop: each screen runs and names the screen that follows, and a
// jump from deep inside a wait (the call ends) unwinds to the loop first.
#pragma once

#include <string>

namespace torvanix {

enum class ShellScreen { MainMenu, ShowMenu, AskAnsi, LeaveGame, SelectMachine };

struct ScreenJump {
  ShellScreen To;
};

// Leaves whatever runs now and goes on with screen `to`.
[[noreturn]] void JumpTo(ShellScreen to);
// Runs screens from `first` until the program ends.
void RunScreens(ShellScreen first);

// Start-up: identity, error trap, configuration and logon, hot keys; then
// the screen the call begins with.
ShellScreen Startup(const std::string& commandLine);

// The screens.
ShellScreen MainMenu();
ShellScreen ShowMenu();
ShellScreen AskAnsi();
ShellScreen LeaveGame();
ShellScreen SelectMachine();

}  // namespace torvanix
