// The SERVE command line: `torvanix SERVE [PORT]` answers telnet calls on
// the loopback address as a board does, asking each caller's name and
// running the door for him on a node of his own. The board's side of it:
// the prompt and its line editing, the node numbers, the DOOR32.SYS lines
// and the lines the sysop is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/serve.h"

namespace torvanix {

inline constexpr int ServeDefaultPort = 2323;
// The longest name taken: the width of the player file's name field.
inline constexpr size_t ServeNameLimit = 30;

// What a caller is sent on connecting: a welcome and the name prompt.
std::string ServeGreeting();
// One key at the name prompt: printable characters are echoed up to the
// limit, Backspace and Delete erase, Enter ends a name that is not blank and
// asks again for one that is, an LF or NUL after a CR is the same Enter,
// and other control bytes and escape sequences are dropped.
std::string ServeNameKey(ServeTyping& typing, uint8_t byte);
// The lowest node from 1 up that is not busy.
int LowestFreeNode(const std::vector<int>& busy);
std::string NodeDirectoryName(int node);
// The drop file of a call on the caller's telnet socket.
std::vector<std::string> ServeDoor32Lines(const ServeCall& call);
std::string ServeNewsLine(const ServeNews& news);
// The port the arguments name: the default when empty, -1 when they are
// not a port number.
int ServePort(const std::string& arguments);
// The whole command; arguments are what follows SERVE. Returns the exit code.
int ServeMain(const std::string& arguments);

}  // namespace torvanix
