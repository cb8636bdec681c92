// Process set-up for a run of the real binary, and the hang-up signals.
#include "drivers/platform.h"

#include <csignal>

#include "drivers/console.h"
#include "drivers/port.h"

namespace torvanix {

std::atomic<bool> HangUpSignalled{false};

namespace {

void OnHangUp(int) {
  HangUpSignalled.store(true);
}

}  // namespace

void PlatformStart(bool local) {
  std::signal(SIGPIPE, SIG_IGN);  // a broken pipe is carrier loss, not death
  if (local) ConsoleOpen(-1);
}

void PlatformStop() {
  if (Port.Opened) PortClose();  // a terminal left in raw mode is put back
  ConsoleClose();
}

void PlatformCatchHangUps() {
  struct sigaction action {};
  action.sa_handler = OnHangUp;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a send blocked on the line returns
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace torvanix
