// The error trap every run-time error reaches, and the sysop hot keys
// serviced between the program's steps: F7 the chat, F10 back to the board.
#pragma once

#include "drivers/process.h"

namespace torvanix {

// true to carry out the failing step again; a fatal error closes the door.
bool ErrorTrap(const RunTimeError& error, int location);
void PollHotKeys();
void ChatKey();
void ReturnKey();

}  // namespace torvanix
