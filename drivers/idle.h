// Yielding the processor while the door waits: a pass of a wait that found
// nothing sleeps until a local key, a byte from the caller's line or a
// watcher's knock or key arrives, or at most the given time, so a waiting
// door costs next to no CPU. On the test host the sleep is a wait of the
// test clock, where tests script keys.
#pragma once

namespace torvanix {

enum class IdleBackend { Real, Test };

struct IdleState {
  IdleBackend Backend = IdleBackend::Real;
};

extern IdleState Idle;

// Refreshes the sysop console, then waits for a local key or a line byte.
void IdleWaitForInput(double maxSeconds);
// A pause of the door's own (the reels' animation): the console is brought
// up to date, then the process sleeps; the test clock just moves on.
void IdleSleep(double seconds);

}  // namespace torvanix
