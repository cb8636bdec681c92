// The program shell's shared state: what the menu, the goodbye, the error
// trap and the hot keys keep for the whole run, and the shell's screens as
// the screen loop hands over between them. The shell's operations are
// declared in its other headers.
#pragma once

namespace torvanix {

enum class ShellScreen { MainMenu, ShowMenu, AskAnsi, LeaveGame, SelectMachine };

struct ShellState {
  bool LeavingDirectly = false;
  bool ChatArmed = false;    // F7
  bool ReturnArmed = false;  // F10
  bool HotKeyRunning = false;
  bool TrapEnabled = false;
  bool TrapRunning = false;
  int DeviceRetryCount = 0;
};

inline ShellState Shell;

}  // namespace torvanix
