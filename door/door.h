// The shared door state: the program's identity, the sysop's settings, the
// call, the time and the output state, one plain record each for the whole
// run; and the seams through which the shell's error trap and hot keys reach
// into the door's operations.
#pragma once

#include <array>
#include <string>

#include "drivers/process.h"

namespace torvanix {

struct ProgramIdentity {
  std::string BaseName;
  std::string ProgramTitle;
  std::string ProgramVersion;
  std::string JackpotFileName;
  std::string PlayerFileName;
  std::string ConfigFileName;
};

// TORVANIX.cfg, every value upper-cased.
struct DoorConfig {
  std::string BbsName;
  std::string SysopFirstName;
  std::string SysopLastName;
  std::string DoorTime;
  std::string AnsiBulletin;
  std::string MonoBulletin;
  std::string RipBulletin;
  std::string HowHard;
  std::string TimePlay;
  std::array<int, 5> ComIrq{};
  // COM1DEV to COM4DEV: the line of port 1 to 4 (STDIO, FD:n or a device
  // path); empty means STDIO.
  std::array<std::string, 5> ComDevice{};
};

inline constexpr int DropFileLines = 60;

struct CallState {
  // 0: a caller is on the line; 1: local run or carrier lost; raised by one
  // while the error trap runs. Output is sent to the caller only at 0.
  int LocalMode = 0;
  std::string DropFilePath;
  std::string BbsType;
  std::array<std::string, DropFileLines + 1> Lines{};  // entries 1 to 60
  std::string PortSpeed;
  double CallEndTime = 0;  // seconds since midnight at which the caller's time ends
};

struct TimeState {
  std::string ShownMinutes;  // minutes left as last drawn, with its leading blank
  int TimeWarningDue = 0;
  int CallEnding = 0;  // the call must end; waits return at once
};

struct OutputState {
  std::string PendingPrefix;
  std::string PendingSgr;
  int BlinkNext = 0;
  std::string TextBuffer;
  int LineCount = 0;
};

// Set by the shell at start-up.
struct DoorHooks {
  // Services the sysop hot keys; called between steps.
  void (*PollHotKeys)() = nullptr;
  // Handles a run-time error: true to carry out the failing step again. A
  // fatal error closes the door and does not return.
  bool (*ErrorTrap)(int code, int location) = nullptr;
};

extern ProgramIdentity Identity;
extern DoorConfig Config;
extern CallState Call;
extern TimeState Time;
extern OutputState Output;
extern DoorHooks Hooks;

// Back to the state of a fresh run (tests run the door many times).
void DoorReset();

// A run-time error with no trap to take it: the line is released and the
// program ends at once.
[[noreturn]] void EndUntrapped();

// Runs one step of the door under the error trap.
template <typename Step>
void Guarded(int location, Step&& step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const RunTimeError& error) {
      if (Hooks.ErrorTrap == nullptr) EndUntrapped();
      if (!Hooks.ErrorTrap(error.Code, location)) EndUntrapped();
    }
  }
}

inline bool CallerHasAnsi() {
  return Call.Lines[10] == "TRUE";
}

}  // namespace torvanix
