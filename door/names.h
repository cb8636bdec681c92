// Callers' names as the door keeps and shows them: what a board or an older
// run hands over is made plain before it reaches a screen, a file or a log.
#pragma once

#include <string>
#include <string_view>

namespace torvanix {

// Escape sequences dropped whole (control sequences, and OSC, DCS and their
// kind with their text and terminator) and the other control bytes (0 to 31
// and 127) dropped, so nothing in a name works on the caller's, another
// caller's or the sysop's terminal; CP437's blank at 255 a plain blank, which
// trims and matches as one; every other CP437 character kept.
std::string PlainName(std::string_view name);

}  // namespace torvanix
