// Process set-up for a run of the real binary.
#include "drivers/platform.h"

#include <csignal>

#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/signals.h"

namespace torvanix {

void PlatformStart(bool local) {
  std::signal(SIGPIPE, SIG_IGN);  // a broken pipe is carrier loss, not death
  if (!local) return;
  ConsoleOpen({}, false);
  CatchHangUps();  // a local game ends through its goodbye, the terminal put back
}

void PlatformStop() {
  if (Port.Opened) PortClose();  // a terminal left in raw mode is put back
  ConsoleClose();
}

}  // namespace torvanix
