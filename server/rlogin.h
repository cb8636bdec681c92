// An rlogin caller's opening (RFC 1282): a NUL, then the client's user
// name, the server's user name and the terminal type with its speed, each
// ended by a NUL. The server's user name is the caller's name, as boards
// that link their callers to a hosted door fill it; the opening is capped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvanix {

// The longest opening taken: far above what any client sends.
inline constexpr size_t RloginOpeningCap = 1024;

enum class RloginFault { None, NotRlogin, TooLong };

struct RloginOpening {
  std::string Fields[4];  // the leading empty one, client user, server user, terminal
  int Field = 0;          // the field being read; 4 when the opening is whole
  size_t Taken = 0;
  RloginFault Fault = RloginFault::None;
};

// Takes bytes of the opening, up to its end: how many it took. The rest is
// the door's.
size_t RloginTake(RloginOpening& opening, std::string_view bytes);
inline bool RloginDone(const RloginOpening& opening) {
  return opening.Field == 4;
}
inline const std::string& RloginServerUser(const RloginOpening& opening) {
  return opening.Fields[2];
}
// The terminal type, without the speed after its slash.
std::string RloginTerminal(const RloginOpening& opening);

}  // namespace torvanix
