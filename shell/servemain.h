// The SERVE command line: `torvanix SERVE [PORT]` answers telnet calls on
// the loopback address as a board does, asking each caller's name and
// running the door for him on a node of his own (server/).
#pragma once

#include <string>

namespace torvanix {

inline constexpr int ServeDefaultPort = 2323;

// The port the arguments name: the default when empty, -1 when they are
// not a port number.
int ServePort(const std::string& arguments);
// The whole command; arguments are what follows SERVE. Returns the exit code.
int ServeMain(const std::string& arguments);

}  // namespace torvanix
