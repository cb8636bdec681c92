// The error trap every run-time error reaches, and the sysop hot keys
// serviced between the program's steps: F7 the chat, F10 back to the board.
#include "shell/errortrap.h"

#include <algorithm>

#include "door/chat.h"
#include "door/endcall.h"
#include "door/output.h"
#include "door/status.h"
#include "door/text.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "shell/shell.h"

namespace torvanix {

namespace {

constexpr int DeviceRetryLimit = 10;

bool IsDeviceError(int code) {
  return code == ErrorCode::DeviceIo || code == ErrorCode::CommBufferOverflow;
}

void ShowLine(const std::string& text) {
  NewLine();
  PrintRed(std::string(text));
  NewLine();
}

// Takes the first waiting key equal to `key` out of the local key queue.
bool TakeKey(const std::string& key) {
  const auto found = std::find(Console.Keys.begin(), Console.Keys.end(), key);
  if (found == Console.Keys.end()) return false;
  Console.Keys.erase(found);
  return true;
}

}  // namespace

void LogTrappedError(const RunTimeError& error, int location) {
  const std::string cause = RunTimeErrorCause(error);
  Output.TextBuffer = Identity.ProgramTitle + " ERROR" + NumberText(error.Code) + " at line" +
                      NumberText(location) + " on " + ClockDate() + " at " + ClockTime() +
                      (cause.empty() ? "" : " (" + cause + ")");
  LogError(Identity.BaseName);
}

bool ErrorTrapOn() {
  return Shell.TrapEnabled && Call.Ending != CallEnd::CarrierLost;
}

bool ErrorTrap(const RunTimeError& error, int location) {
  const int code = error.Code;
  if (!ErrorTrapOn() || Shell.TrapRunning) return false;
  // The trap's prints can leave by a jump (a hot key, carrier loss): the
  // trap is free again and the caller's line restored on every way out.
  const HeldValue<bool> running(Shell.TrapRunning, true);
  const HeldValue<bool> quiet(Output.LocalOnly, true);
  ShowLine("Error " + NumberText(code) + " in line " + NumberText(location));
  if (IsDeviceError(code)) {
    ++Shell.DeviceRetryCount;
    ShowLine("Device Error Correction Attempt #" + NumberText(Shell.DeviceRetryCount));
    if (Shell.DeviceRetryCount < DeviceRetryLimit) return true;
    ShowLine("I/O Error In Comm Port ");
  }
  LogTrappedError(error, location);
  Shell.TrapEnabled = false;
  CloseDoor(Identity.ProgramTitle);
}

// The chat, then the caller's one Enter, and the screen it covered back as
// it was (the wait it broke into goes on over it).
void ChatKey() {
  const double remaining = Call.CallEndTime - ClockNow();
  const ScreenMemory covered = Screen;
  std::string key;
  SysopChat(key);
  Call.CallEndTime = ClockNow() + remaining;  // the chat costs the caller no time
  PagePause();
  if (!CallIsOver()) RestoreScreen(covered);
}

void ReturnKey() {
  std::string scratch;
  EndCallFor(CallEnd::SysopReturn);
  SysopReturnRequest(scratch);
  CloseDoor(Identity.ProgramTitle);
}

bool SysopSendsCallerBack() {
  if (!Shell.ReturnArmed || Shell.HotKeyRunning) return false;
  ConsolePump();
  return std::find(Console.Keys.begin(), Console.Keys.end(), SpecialKey(ScanF10)) !=
         Console.Keys.end();
}

void PollHotKeys() {
  if (Shell.HotKeyRunning) return;
  ConsolePump();
  // No hot key is serviced while a handler runs, also when it ends by
  // leaving (the call ending inside the chat's pause).
  if (Shell.ChatArmed && TakeKey(SpecialKey(ScanF7))) {
    const HeldValue<bool> running(Shell.HotKeyRunning, true);
    ChatKey();
  }
  if (Shell.ReturnArmed && TakeKey(SpecialKey(ScanF10))) {
    const HeldValue<bool> running(Shell.HotKeyRunning, true);
    ReturnKey();
  }
}

}  // namespace torvanix
