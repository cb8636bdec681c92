// The helpers the end-to-end tests of calls share.
#include "tests/e2e/door_calls.h"

#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace torvanix::test {

namespace {

// Indexed by the ANSI number; red and blue trade bits, so 1 becomes 4 and 3 becomes 6, while the
// bright bit stays (9 becomes 12).
constexpr int AnsiToPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

}  // namespace

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream directories(path == nullptr ? "/usr/bin:/bin" : path);
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/" + name;
    // An empty PATH entry is skipped, though a shell would take it as the current directory.
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int ServePort(PtyTerminal& server, const std::string& way) {
  const std::string line = "Torvanix answers " + way + " calls on 127.0.0.1:";
  if (!PtyWaitForText(server, line)) return 0;
  const std::string dump = PtyScreenDump(server);
  // stoi stops at the first character that is no digit, so the screen text after the port does no
  // harm.
  return std::stoi(dump.substr(dump.find(line) + line.size()));
}

bool WatchStart(PtyTerminal& watcher, const std::string& doorDirectory,
                const std::string& arguments, std::string& error) {
  PtyOptions options;
  options.Binary = "/bin/sh";
  // With exec the door takes the shell's place, so signals and the exit status belong to the
  // process PtyStart started.
  options.Arguments = {"-c", "cd " + Quoted(doorDirectory) + " && exec " + Quoted(TORVANIX_BINARY) +
                                 " WATCH " + arguments};
  return PtyStart(watcher, options, error);
}

Seen SeenOf(const PtyCell& cell) {
  int foreground = cell.Foreground < 0 ? 7 : cell.Foreground;
  // Bold brightens only the first eight: a bold default becomes 15, while 12 stays 12.
  if (foreground < 8 && cell.Bold) foreground += 8;
  // Bright backgrounds fold onto their dark forms, 12 to 4, so that difference is not compared.
  const int background = cell.Background < 0 ? 0 : cell.Background & 7;
  return {cell.Text.empty() ? " " : cell.Text, foreground, background, cell.Blink};
}

std::string Describe(const Seen& cell) {
  return "'" + cell.Text + "' " + std::to_string(cell.Foreground) + " on " +
         std::to_string(cell.Background) + (cell.Blink ? " blinking" : "");
}

int PcColour(int ansi) {
  return ansi >= 0 && ansi < 16 ? AnsiToPc[ansi] : ansi;
}

}  // namespace torvanix::test
