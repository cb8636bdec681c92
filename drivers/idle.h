// Yielding the processor while the door waits: a pass of a wait that found
// nothing sleeps until a local key, a byte from the caller's line, a
// watcher's knock or key or a hang-up arrives, or at most the given time
// (the waits give the time until their next check falls due), so a waiting
// door costs next to no CPU. On the test host the sleep is a wait of the
// test clock, where tests script keys.
#pragma once

namespace torvanix {

enum class IdleBackend { Real, Test };

struct IdleState {
  IdleBackend Backend = IdleBackend::Real;
  // HangUpSignalled as the last wait saw it: a hang-up that came since ends
  // the next wait at once, one already seen lets it sleep.
  bool HangUpNoted = false;
};

extern IdleState Idle;

// Refreshes the sysop console, then waits for a local key or a line byte.
void IdleWaitForInput(double maxSeconds);
// A pause of the door's own (the reels' animation): the console is brought
// up to date, then the process sleeps; the test clock just moves on.
void IdleSleep(double seconds);

}  // namespace torvanix
