// One caller, one seat: a caller already in the door in this door directory,
// on any node and by any way in, is refused a second call before any record
// is read. Each caller in the door holds the seat of his name, a lock file
// beside the data held for the call's life; the lock goes with the process,
// so a node that was killed frees its seat.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvanix {

// What a name's seat is known by: the name made plain and cut to width, with
// no blanks at its end, as the player file compares names (the case as
// ProperName left it).
std::string SeatKey(std::string_view name, size_t width);
// The seat's lock file in the door directory: the key's bytes in hex, so
// that no name can make a path of it.
std::string SeatFileName(const std::string& key);
// Takes the seat of key for this call; when another call holds it, the
// caller is told so in one line, the attempt is logged, and the door ends.
void TakeSeatOrLeave(const std::string& key);
// Lets the seat go (at the call's end; the process's end does it too).
void SeatRelease();

}  // namespace torvanix
