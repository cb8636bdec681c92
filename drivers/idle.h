// Yielding the processor while the door waits: a pass of a wait that found
// nothing sleeps until a local key, a byte from the caller's line, input on
// a registered source (a watcher's knock or key) or a hang-up arrives, or at
// most the given time (the waits give the time until their next check falls
// due), so a waiting door costs next to no CPU. On the test host the sleep
// is a wait of the test clock, where tests script keys.
#pragma once

#include <span>

#include "drivers/sockets.h"

namespace torvanix {

enum class IdleBackend { Real, Test };

// A source of input the waits sleep on beside the keyboard and the line,
// registered by the layer that serves it (the watch, while it serves its
// socket); with none registered the waits poll the keyboard and the line
// alone.
struct IdleSource {
  // Fills the first slots of room with the source's descriptors; how many.
  int (*AddToPoll)(std::span<PollSlot> room);
  // After a poll that something came for on the slots AddToPoll filled:
  // serves it.
  void (*Serve)(std::span<const PollSlot> slots);
  // At every wait and pause, before the sleep: brings the source up to date.
  void (*Refresh)();
  // True while a sysop types local keys through the source.
  bool (*SysopThere)();
};

inline constexpr int IdleMostSources = 4;
// The descriptors the sources add to one poll, all together.
inline constexpr int IdleSourceRoom = 8;

struct IdleState {
  IdleBackend Backend = IdleBackend::Real;
  // HangUpSignalled as the last wait saw it: a hang-up that came since ends
  // the next wait at once, one already seen lets it sleep.
  bool HangUpNoted = false;
  const IdleSource* Sources[IdleMostSources] = {};
  int SourceCount = 0;
};

extern IdleState Idle;

// Refreshes the sysop console, then waits for a local key or a line byte.
void IdleWaitForInput(double maxSeconds);
// A pause of the door's own (the reels' animation): the console is brought
// up to date, then the process sleeps; the test clock just moves on.
void IdleSleep(double seconds);

// A source joins the waits until it is removed; adding one already there,
// or past IdleMostSources, does nothing.
void IdleAddSource(const IdleSource* source);
void IdleRemoveSource(const IdleSource* source);
// A sysop types through one of the sources.
bool IdleSysopThere();

}  // namespace torvanix
