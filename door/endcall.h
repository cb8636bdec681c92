// End of call: the carrier check of every wait, the error log, the closing
// messages and the one place the program ends.
#pragma once

#include <string>

namespace torvanix {

void CheckCarrier();
// Appends TextBuffer as one line to baseName + ".ERR".
void LogError(const std::string& baseName);
[[noreturn]] void CloseDoor(const std::string& title);
[[noreturn]] void ExitProgram(std::string& lastText);

}  // namespace torvanix
