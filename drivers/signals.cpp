// The hang-up signals and their flag.
#include "drivers/signals.h"

#include <csignal>

namespace torvanix {

std::atomic<bool> HangUpSignalled{false};

namespace {

void OnHangUp(int) {
  HangUpSignalled.store(true);
}

}  // namespace

void CatchHangUps() {
  struct sigaction action {};
  action.sa_handler = OnHangUp;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a send blocked on the line returns
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace torvanix
