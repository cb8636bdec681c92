// The poll sets through poll().
#include "drivers/sockets.h"

#include <poll.h>

#include <vector>

namespace torvanix {

namespace {

constexpr short GoneEvents = POLLHUP | POLLERR | POLLNVAL;

pollfd ToPollfd(const PollSlot& slot) {
  const short events = static_cast<short>((slot.In ? POLLIN : 0) | (slot.Out ? POLLOUT : 0));
  return pollfd{slot.Fd, events, 0};
}

void NoteEvents(PollSlot& slot, short events) {
  slot.Ready = events != 0;
  slot.Gone = (events & GoneEvents) != 0;
}

}  // namespace

int PollWait(std::span<PollSlot> slots, int milliseconds) {
  std::vector<pollfd> fds;
  for (const PollSlot& slot : slots) fds.push_back(ToPollfd(slot));
  const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), milliseconds);
  for (size_t i = 0; i < slots.size(); ++i) NoteEvents(slots[i], ready > 0 ? fds[i].revents : 0);
  return ready;
}

}  // namespace torvanix
