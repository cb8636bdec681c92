// The program shell's shared state: what the menu, the machine choice, the
// goodbye, the error trap and the hot keys keep for the whole run, and what
// the waits leave for them (the last key or line, the type-ahead). Any
// folder may read it; the shell's operations are declared in its other
// headers.
#pragma once

#include <array>
#include <string>

#include "door/door.h"

namespace torvanix {

struct ShellState {
  int MachinesOffered = 6;
  int TimeMachineState = 0;  // 0 not offered, 1 offered, 2 being played
  bool LeavingDirectly = false;
  std::string InputText;  // the last key or line
  std::string TypeAhead;  // stacked answers after a ";"
  std::array<std::string, DropFileLines + 1> DropFileCopy{};
  bool InGoodbye = false;    // the goodbye sequence is running
  bool ChatArmed = false;    // F7
  bool ReturnArmed = false;  // F10
  bool HotKeyRunning = false;
  bool TrapEnabled = false;
  bool TrapRunning = false;
  int DeviceRetryCount = 0;
};

inline ShellState Shell;

}  // namespace torvanix
