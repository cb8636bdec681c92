// The program shell's shared state and its screens. Screens hand control to
// one another through the screen loop (flow.h), never by calling each other,
// so a caller who plays again and again runs in constant stack.
#pragma once

#include <array>
#include <string>

#include "door/door.h"
#include "door/input.h"

namespace torvanix {

struct ShellState {
  int MachinesOffered = 6;
  int TimeMachineState = 0;  // 0 not offered, 1 offered, 2 being played
  bool LeavingDirectly = false;
  std::string InputText;  // the last key or line
  std::string TypeAhead;  // stacked answers after a ";"
  std::array<std::string, DropFileLines + 1> DropFileCopy{};
  IdleWatch Idle;            // the idle check both waits share
  bool InGoodbye = false;    // the goodbye sequence is running
  bool ChatArmed = false;    // F7
  bool ReturnArmed = false;  // F10
  bool HotKeyRunning = false;
  bool TrapEnabled = false;
  bool TrapRunning = false;
  int DeviceRetryCount = 0;
};

extern ShellState Shell;

// The whole door for one command line; returns the exit code.
int DoorMain(const std::string& commandLine);
void ShellReset();

// Waits.
void WaitForKey();
void InputLine();
void PagedNewLine();
void PagePause();
void ShowTimeWarning();
void CheckTimeLimit();
void WatchCarrier();
[[noreturn]] void EndCall();

// Title and instructions.
void ShowTitle();
void ShowInstructions();

// Error trap and hot keys.
bool ErrorTrap(int code, int location);
void PollHotKeys();
void ReturnKey();

}  // namespace torvanix
