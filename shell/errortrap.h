// The error trap every run-time error reaches, and the sysop hot keys
// serviced between the program's steps: F7 the chat, F10 back to the board.
#pragma once

#include "drivers/process.h"

namespace torvanix {

// The trap takes run-time errors: armed at start-up, off once it has closed
// the door or the carrier is lost (a lost caller's goodbye then ends at its
// first error instead of closing the door over again).
bool ErrorTrapOn();
// The trap's line in TORVANIX.ERR: the error, where it arose and when, and
// the failed system call's cause beside it.
void LogTrappedError(const RunTimeError& error, int location);
// true to carry out the failing step again; a fatal error closes the door.
bool ErrorTrap(const RunTimeError& error, int location);
void PollHotKeys();
// F10 waiting among the sysop's keys (a watcher's included), with F10 armed:
// a send the caller holds gives up for it.
bool SysopSendsCallerBack();
void ChatKey();
void ReturnKey();

}  // namespace torvanix
