// The rlogin opening read a byte at a time, so that nothing after it is
// taken from the door.
#include "server/rlogin.h"

namespace torvanix {

size_t RloginTake(RloginOpening& opening, std::string_view bytes) {
  size_t used = 0;
  for (; used < bytes.size() && !RloginDone(opening) && opening.Fault == RloginFault::None;
       ++used) {
    const char byte = bytes[used];
    if (++opening.Taken > RloginOpeningCap) {
      opening.Fault = RloginFault::TooLong;
    } else if (byte == '\0') {
      ++opening.Field;
    } else if (opening.Field == 0) {
      opening.Fault = RloginFault::NotRlogin;
    } else {
      opening.Fields[opening.Field] += byte;
    }
  }
  return used;
}

std::string RloginTerminal(const RloginOpening& opening) {
  const std::string& field = opening.Fields[3];
  return field.substr(0, field.find('/'));
}

}  // namespace torvanix
