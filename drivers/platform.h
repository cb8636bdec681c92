// Bringing the host up for a run and down again: signals and the console.
#pragma once

#include <atomic>

namespace torvanix {

// Set by SIGHUP or SIGTERM once a caller's line is open: the board hung up
// or wants the door gone, which the line reports as carrier loss.
extern std::atomic<bool> HangUpSignalled;

// local: the run is at the console alone, so the terminal is the sysop's and
// the console opens at once; for a caller it opens once the line is known.
void PlatformStart(bool local);
void PlatformStop();
// Makes SIGHUP and SIGTERM carrier loss instead of death, so the goodbye
// still saves the caller's money. Blocking calls they interrupt give up.
void PlatformCatchHangUps();

}  // namespace torvanix
