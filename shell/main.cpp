// The entry point: the board starts the door with the path of a drop file,
// or LOCAL (or nothing) for a game at the console alone.
#include <string>

#include "door/text.h"
#include "drivers/platform.h"
#include "shell/doormain.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  const std::string path = torvanix::UpperCase(torvanix::Trim(commandLine));
  torvanix::PlatformStart(path.empty() || path.find("LOCAL") == 0);
  const int code = torvanix::DoorMain(commandLine);
  torvanix::PlatformStop();
  return code;
}
