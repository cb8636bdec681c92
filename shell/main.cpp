// The entry point: the board starts the door with the path of a drop file,
// or LOCAL (or nothing) for a game at the console alone; the sysop runs
// `torvanix WATCH [N]` to watch a call running in the current directory;
// --help and --version are answered before anything else starts.
#include <string>

#include "door/door.h"
#include "door/text.h"
#include "drivers/files.h"
#include "drivers/platform.h"
#include "drivers/process.h"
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

// A game at the console where there is no door directory: nothing to play
// with, and nothing made. The person at the terminal is told how to make one.
constexpr char NotADoorDirectory[] =
    "this is not a door directory: there is no TORVANIX.cfg here.\n"
    "To make one, copy the samples into it (from /usr/local/share/torvanix/,\n"
    "/usr/share/games/torvanix/ or the source tree's data/): TORVANIX.cfg and\n"
    "TORVANIX.INS, then set BBSNAME and DOORTIME in TORVANIX.cfg.";
constexpr int ExitNotADoorDirectory = 1;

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
  const bool local = path.empty() || path.find("LOCAL") == 0;
  const std::string config = std::string(torvanix::ProgramBaseName) + ".cfg";
  if (local && !torvanix::FileExists(config)) {
    torvanix::ProcessReport(NotADoorDirectory);
    return ExitNotADoorDirectory;
  }
  torvanix::PlatformStart(local);
  // Every door serves its screen in its directory.
  torvanix::WatchStart(".", torvanix::WatchThisCall);
  const int code = torvanix::DoorMain(commandLine);
  torvanix::WatchStop();
  torvanix::PlatformStop();
  return code;
}
