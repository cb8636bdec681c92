// Waits with poll() on the terminal and the caller's line.
#include "drivers/idle.h"

#include <poll.h>

#include <algorithm>

#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/port.h"

namespace torvanix {

IdleState Idle;

namespace {

void PollFor(int keyboardFd, double seconds) {
  pollfd fds[2];
  nfds_t count = 0;
  if (keyboardFd >= 0) fds[count++] = pollfd{keyboardFd, POLLIN, 0};
  const int lineFd = PortWakeDescriptor();
  if (lineFd >= 0) fds[count++] = pollfd{lineFd, POLLIN, 0};
  poll(fds, count, static_cast<int>(seconds * 1000));
}

}  // namespace

void IdleWaitForInput(double maxSeconds) {
  // A deadline already past is no wait: poll() would take a negative time
  // for no limit, and the test clock would run backwards.
  maxSeconds = std::max(maxSeconds, 0.0);
  if (Idle.Backend == IdleBackend::Test) return TestClockWait(maxSeconds);
  ConsoleRefresh();
  if (!Console.Keys.empty()) return;
  PollFor(Console.InputFd, maxSeconds);
}

void IdleSleep(double seconds) {
  ConsoleRefresh();
  ClockSleep(std::max(seconds, 0.0));
}

}  // namespace torvanix
