// Yielding the processor while the door waits: a pass of a wait that found
// nothing sleeps until a key or a byte from the line arrives, or at most the
// given time, so a waiting door costs next to no CPU. Tests replace the sleep
// with a hook that scripts keys and moves the test clock on.
#pragma once

namespace torvanix {

enum class IdleBackend { Real, Test };

struct IdleState {
  IdleBackend Backend = IdleBackend::Real;
  // Test: called instead of sleeping; null moves the test clock on by the time.
  void (*TestHook)(double seconds) = nullptr;
  int LineWakeFd = -1;  // readable when the receive routine stored bytes
};

extern IdleState Idle;

// Refreshes the sysop console, then waits for a local key or a line byte.
void IdleWaitForInput(double maxSeconds);
// Waits for the line alone (a blocked send).
void IdleWaitForLine(double maxSeconds);
// A pause of the door's own (the reels' animation): the console is brought
// up to date, then the process sleeps; the test clock just moves on.
void IdleSleep(double seconds);

}  // namespace torvanix
