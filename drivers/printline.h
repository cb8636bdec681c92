// A line on standard output, for what the commands beside the door (SERVE,
// WATCH) tell the sysop who ran them.
#pragma once

#include <string>

namespace torvanix {

// The text and a line feed, written whole unless standard output fails.
void PrintLine(const std::string& text);

}  // namespace torvanix
