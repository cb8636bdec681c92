// The goodbye sequence every regular end of a call passes through.
#pragma once

#include "shell/shell.h"

namespace torvanix {

// Cashes the caller out, saves the jackpot and the player file, writes the
// bulletins, then asks whether to play again (the menu) or closes the door.
ShellScreen LeaveGame();

}  // namespace torvanix
