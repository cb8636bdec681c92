// The telnet options a line agrees to, the same wherever the door's side of
// a telnet call is spoken: by the door on its TELNET:n line, and by the board
// front that answers calls and asks the caller's name before the door runs.
#pragma once

#include <libtelnet.h>

namespace torvanix {

// Binary both ways, no go-ahead both ways, and the caller's keys echoed by
// this side; every other option is refused. Ends with libtelnet's -1 entry.
extern const telnet_telopt_t TelnetOptions[];

}  // namespace torvanix
