// What the end-to-end tests of calls share: a path quoted for the shell, a
// program found on PATH, the port a listening line of `torvanix SERVE`
// names, `torvanix WATCH` started in a door directory, and a cell as two
// screens are compared (its text, colours with bold as bright, and blink).
#pragma once

#include <string>

#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {

// The text in single quotes, for a shell command line.
std::string Quoted(const std::string& text);

// The program's path when some directory of PATH holds it, else empty.
std::string OnPath(const std::string& name);

// Waits for the server's "Torvanix answers WAY calls on 127.0.0.1:PORT"
// line ("telnet", "rlogin", "web"); the port, or 0 when none came in time.
int ServePort(PtyTerminal& server, const std::string& way);

// `torvanix WATCH` with its arguments on a pseudo-terminal of its own, run
// in the door directory; false (with the reason in error) when it could not
// start.
bool WatchStart(PtyTerminal& watcher, const std::string& doorDirectory,
                const std::string& arguments, std::string& error);

// A cell as two screens are compared: the colour numbers of the palette
// the screen was read in (bold as bright, default colours as 7 on 0), and
// the blink.
struct Seen {
  std::string Text;
  int Foreground;
  int Background;
  bool Blink;
  bool operator==(const Seen&) const = default;
};

Seen SeenOf(const PtyCell& cell);
std::string Describe(const Seen& cell);

// A terminal palette's colour (0-7 black, red, green, yellow, blue, magenta,
// cyan, white; 8-15 their bright forms) as the PC numbers it (0-7 black,
// blue, green, cyan, red, magenta, brown, grey; 8-15 bright): the same
// colour, another number.
int PcColour(int ansi);

}  // namespace torvanix::test
