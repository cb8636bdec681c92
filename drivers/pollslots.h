// Poll slots as poll() and ppoll() take them, and back: for the drivers
// that poll (sockets, the waits' sleep, the stop signals) alone.
#pragma once

#include <poll.h>

#include "drivers/sockets.h"

namespace torvanix {

inline constexpr short PollGoneEvents = POLLHUP | POLLERR | POLLNVAL;

inline pollfd PollfdOf(const PollSlot& slot) {
  const short events = static_cast<short>((slot.In ? POLLIN : 0) | (slot.Out ? POLLOUT : 0));
  return pollfd{slot.Fd, events, 0};
}

// What came, or nothing when the poll found nothing (ready <= 0).
inline void PollNote(PollSlot& slot, const pollfd& fd, int ready) {
  const short events = ready > 0 ? fd.revents : 0;
  slot.Ready = events != 0;
  slot.Gone = (events & PollGoneEvents) != 0;
}

}  // namespace torvanix
