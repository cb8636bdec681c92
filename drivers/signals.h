// The signals a board sends a door: a hang-up or a request to go is noted in
// one flag that the caller's line reads as carrier loss.
#pragma once

#include <atomic>

namespace torvanix {

// Set by SIGHUP or SIGTERM once a caller's line is open: the board hung up
// or wants the door gone, which the line reports as carrier loss.
extern std::atomic<bool> HangUpSignalled;

// Makes SIGHUP and SIGTERM carrier loss instead of death, so the goodbye
// still saves the caller's money. Blocking calls they interrupt give up.
void CatchHangUps();

}  // namespace torvanix
