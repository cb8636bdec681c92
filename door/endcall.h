// End of call: the one writer of the call's end and its query, the carrier
// check of every wait, the error log, the closing messages and the one place
// the program ends.
#pragma once

#include <string>

#include "door/door.h"

namespace torvanix {

// The one writer of Call.Ending. The first way the call ends stands, but a
// lost carrier is always taken (the line is gone whatever else happened):
// the line is closed, nothing more is sent, the console says so and the log
// has a line.
void EndCallFor(CallEnd why);
// The call no longer goes on: every wait and the send ask this.
inline bool CallIsOver() {
  return Call.Ending != CallEnd::Playing;
}
// The carrier check: a caller on the line whose carrier is gone ends the call.
void CheckCarrier();
inline constexpr char CtrlC = 3;
// A local game the person at the console ends (Ctrl-C, or the terminal's
// hang-up, SIGTERM): true, with the call ended, when key is Ctrl-C or such a
// signal came.
bool LocalEndAsked(const std::string& key);
// Appends TextBuffer as one line to baseName + ".ERR".
void LogError(const std::string& baseName);
[[noreturn]] void CloseDoor(const std::string& title);
[[noreturn]] void ExitProgram(std::string& lastText);

}  // namespace torvanix
