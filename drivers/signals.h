// The signals a board sends a door: a hang-up or a request to go is noted in
// one flag that the caller's line reads as carrier loss. While a line is
// open its receive routine takes them as data from a descriptor instead, so
// that no signal is left to an asynchronous handler that might never run.
#pragma once

#include <atomic>

namespace torvanix {

// Set by SIGHUP, SIGTERM, SIGINT or SIGQUIT once they are caught: the board
// hung up, wants the door gone, or its sysop pressed an interrupt key on a
// terminal the door shares; the line reports each as carrier loss.
extern std::atomic<bool> HangUpSignalled;

// Makes SIGHUP, SIGTERM, SIGINT and SIGQUIT carrier loss instead of death,
// so the goodbye still saves the caller's money. Blocking calls they
// interrupt give up.
void CatchHangUps();

// Blocks the hang-up signals in the calling thread (and so in every thread
// it starts) and gives the descriptor they can be read from: they wait
// there, readable, until TakeHangUps reads them. -1 when no descriptor can be
// made; the handler then goes on taking them.
int HoldHangUps();
// Reads what waits on the descriptor; true (and HangUpSignalled set) when a
// hang-up signal was among it.
bool TakeHangUps(int fd);
// Unblocks what HoldHangUps blocked; a signal that came meanwhile and was
// not read reaches the handler now.
void ReleaseHangUps();

}  // namespace torvanix
