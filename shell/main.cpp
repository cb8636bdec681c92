// The entry point: the board starts the door with the path of a drop file,
// or LOCAL (or nothing) for a game at the console alone; the sysop runs
// `torvanix WATCH [N]` to watch a call running in the current directory;
// --help and --version are answered before anything else starts.
#include <string>

#include "door/text.h"
#include "drivers/platform.h"
#include "shell/doormain.h"
#include "shell/servemain.h"
#include "shell/usage.h"
#include "shell/watchmain.h"
#include "watch/watch.h"

namespace {

// The words from the first on, joined by blanks.
std::string Words(int argc, char** argv, int first) {
  std::string words;
  for (int i = first; i < argc; ++i) words += (i > first ? " " : "") + std::string(argv[i]);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  const torvanix::CommandLineAnswer answer =
      argc >= 2 ? torvanix::AnswerFor(argv[1]) : torvanix::CommandLineAnswer::None;
  if (answer != torvanix::CommandLineAnswer::None) return torvanix::PrintAnswer(answer);
  if (argc >= 2 && torvanix::UpperCase(argv[1]) == "WATCH") {
    return torvanix::WatchMain(Words(argc, argv, 2));
  }
  if (argc >= 2 && torvanix::UpperCase(argv[1]) == "SERVE") {
    return torvanix::ServeMain(Words(argc, argv, 2));
  }
  const std::string commandLine = Words(argc, argv, 1);
  const std::string path = torvanix::UpperCase(torvanix::Trim(commandLine));
  torvanix::PlatformStart(path.empty() || path.find("LOCAL") == 0);
  // Every door serves its screen in its directory.
  torvanix::WatchStart(".", torvanix::WatchThisCall);
  const int code = torvanix::DoorMain(commandLine);
  torvanix::WatchStop();
  torvanix::PlatformStop();
  return code;
}
