// TORVANIX.cfg as the door reads it at start-up: the fuzzed text is the
// file, read for a local game or for a remote call from a plain DOOR.SYS
// (the first byte chooses), through the logon that acts on the settings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/console.h"
#include "drivers/process.h"
#include "fuzz/fuzzhost.h"
#include "shell/menu.h"

namespace {

constexpr std::string_view RemoteDropFile =
    "COM1:\r\n2400\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nmary ann\r\nSPRINGFIELD\r\n"
    "555-1234\r\n555-4321\r\n\r\n50\r\n12\r\n03-14-1995\r\n3600\r\n30\r\nGR\r\n23\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvanix;
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::EnterEmptyDirectory();
  fuzz::FreshRun(0, 48);
  fuzz::WriteFile("TORVANIX.cfg", input.substr(1));
  const bool remote = (data[0] & 1) != 0;
  if (remote) fuzz::WriteFile("DOOR.SYS", RemoteDropFile);
  ConsoleTypeKeys("Fuzz Tester\r");  // the local game's name prompt
  try {
    Startup(remote ? "DOOR.SYS" : "LOCAL");
  } catch (const ProcessExitRequest&) {
    // The door ended the run itself (its error trap, a local game with no
    // console): a way out, not a fault.
  }
  return 0;
}
