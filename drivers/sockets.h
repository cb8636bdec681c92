// Sockets and poll sets for the programs beside the door and for the watch:
// plain descriptors and plain records, so that the layers above reach the
// host through these operations alone.
#pragma once

#include <span>

namespace torvanix {

// One descriptor of a poll set: what it is waited for, and what came.
struct PollSlot {
  int Fd = -1;
  bool In = true;      // waited for input (or a knock on a listening socket)
  bool Out = false;    // waited for room to send
  bool Ready = false;  // something came: input, room, a hang-up or an error
  bool Gone = false;   // the descriptor hung up or failed
};

// Waits until a slot is ready or milliseconds pass (-1: no limit), and
// notes in each slot what came. How many are ready; 0 at the time-out, -1
// when the wait failed or a signal ended it.
int PollWait(std::span<PollSlot> slots, int milliseconds);

}  // namespace torvanix
