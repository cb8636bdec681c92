// The SERVE command line: `torvanix SERVE [PORT] [--rlogin PORT] [--listen
// ADDRESS]...` answers telnet (and rlogin) calls as a board does, on the
// loopback address unless told otherwise, asking each telnet caller's name
// and running the door for him on a node of his own (server/). TORVANIX.cfg
// in the door directory may set the same, and the server's limits; the
// command line wins.
#pragma once

#include <string>

namespace torvanix {

// The whole command; arguments are what follows SERVE. Returns the exit code.
int ServeMain(const std::string& arguments);

}  // namespace torvanix
