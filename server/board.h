// The board's side of `torvanix SERVE`: what a caller is asked before the
// door runs (the prompt and its line editing), the node numbers and their
// directories, the DOOR32.SYS lines and the lines the sysop is shown; all of
// it handed to the serve loop as one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/serve.h"

namespace torvanix {

// The longest name taken: the width of the player file's name field.
inline constexpr size_t ServeNameLimit = 30;

// What a caller is sent on connecting: a welcome and the name prompt.
std::string ServeGreeting();
// One key at the name prompt: printable characters are echoed up to the
// limit, Backspace and Delete erase, Enter ends a name that is not blank and
// asks again for one that is, an LF or NUL after a CR is the same Enter,
// and other control bytes and escape sequences are dropped.
std::string ServeNameKey(ServeTyping& typing, uint8_t byte);
// An rlogin opening's user name as the door takes it: control bytes
// dropped, cut to the limit, blanks trimmed.
std::string ServeGivenName(const std::string& given);
// The lowest node from 1 up that is not busy.
int LowestFreeNode(const std::vector<int>& busy);
std::string NodeDirectoryName(int node);
// The node a directory name is the directory of ("node12": 12), 0 for none.
int NodeOfNodeDirectory(const std::string& name);
// The drop file of a call on the caller's socket: a telnet line, or for an
// rlogin caller a plain descriptor line.
std::vector<std::string> ServeDoor32Lines(const ServeCall& call);
std::string ServeNewsLine(const ServeNews& news);

// The board SERVE is: the operations above, DOOR32.SYS in node directories.
extern const ServeBoard ServeTelnetBoard;

}  // namespace torvanix
