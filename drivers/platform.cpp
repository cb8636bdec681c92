// Process set-up for a run of the real binary.
#include "drivers/platform.h"

#include <unistd.h>
#include <csignal>

#include "drivers/console.h"

namespace torvanix {

void PlatformStart(bool local) {
  std::signal(SIGPIPE, SIG_IGN);  // a broken pipe is carrier loss, not death
  ConsoleOpen(local ? -1 : STDIN_FILENO);
}

void PlatformStop() {
  ConsoleClose();
}

}  // namespace torvanix
