// End of call: the carrier check of every wait, the error log, the closing
// messages and the one place the program ends.
#pragma once

#include <string>

namespace torvanix {

void CheckCarrier();
inline constexpr char CtrlC = 3;
// A local game the person at the console ends (Ctrl-C, or the terminal's
// hang-up, SIGTERM): true, with the call marked ending, when key is Ctrl-C
// or such a signal came.
bool LocalEndAsked(const std::string& key);
// Appends TextBuffer as one line to baseName + ".ERR".
void LogError(const std::string& baseName);
[[noreturn]] void CloseDoor(const std::string& title);
[[noreturn]] void ExitProgram(std::string& lastText);

}  // namespace torvanix
