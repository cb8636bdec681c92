// The drop files of every layout as the door reads them at start-up: the
// first byte chooses the file's name (and so its layout and the case it is
// found in), the rest is the file. The logon acts on what was read (the
// port opened on the test line, the caller's name and time), and a layout
// that takes the Time machine's minutes back is reloaded, given minutes and
// read again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "door/dropfile.h"
#include "door/logon.h"
#include "drivers/process.h"
#include "fuzz/fuzzhost.h"
#include "game/game.h"
#include "shell/menu.h"
#include "shell/shell.h"

namespace {

struct DropName {
  const char* CommandLine;
  const char* OnDisk;
};

constexpr DropName DropNames[] = {{"DOOR.SYS", "DOOR.SYS"},
                                  {"DOOR.SYS", "door.sys"},
                                  {"SFDOORS.DAT", "SFDOORS.DAT"},
                                  {"SFDOORS.DAT", "sfdoors.dat"},
                                  {"CALLINFO.BBS", "CALLINFO.BBS"},
                                  {"DOOR32.SYS", "DOOR32.SYS"},
                                  {"DOOR32.SYS", "door32.sys"},
                                  {"SFMAIN.DAT", "SFMAIN.DAT"},
                                  {"NODE1/DOOR.SYS", "node1/door.sys"},
                                  {"UNKNOWN.TXT", "UNKNOWN.TXT"}};

constexpr std::string_view Settings =
    "BBSNAME = Fuzz Board\r\nSFIRST = Sysop\r\nSLAST = Person\r\nDOORTIME = 60\r\n"
    "HOWHARD = MEDIUM\r\nTIMEPLAY = YES\r\nCOM1IRQ = 0\r\n";

void HandMinutesBack() {
  using namespace torvanix;
  if (!DropFileTakesMinutesBack()) return;
  ReloadDropFileCopy(Game.DropFileCopy);
  Game.DropFileCopy[7] = " 10";
  RewriteDropFile(Game.DropFileCopy);
  ReloadDropFileCopy(Game.DropFileCopy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvanix;
  if (size < 1) return 0;
  const DropName& name = DropNames[data[0] % std::size(DropNames)];
  fuzz::EnterEmptyDirectory();
  fuzz::FreshRun(data[0], 48);
  fuzz::WriteFile("TORVANIX.cfg", Settings);
  if (std::string_view(name.OnDisk).find('/') != std::string_view::npos)
    std::filesystem::create_directory("node1");
  fuzz::WriteFile(name.OnDisk, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    Startup(name.CommandLine);
    HandMinutesBack();
  } catch (const ProcessExitRequest&) {
    // A drop file the door cannot use ends the run with its message.
  }
  return 0;
}
