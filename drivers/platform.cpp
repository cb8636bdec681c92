// Process set-up for a run of the real binary.
#include "drivers/platform.h"

#include <csignal>

#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/signals.h"

namespace torvanix {

void PlatformStart(bool local) {
  std::signal(SIGPIPE, SIG_IGN);  // a broken pipe is carrier loss, not death
  // From the first moment a hang-up signal ends the call through its
  // goodbye (a local game with the terminal put back), never the process.
  CatchHangUps();
  if (local) ConsoleOpen({}, false);
}

void PlatformStop() {
  if (Port.Opened) PortClose();  // a terminal left in raw mode is put back
  ConsoleClose();
}

}  // namespace torvanix
