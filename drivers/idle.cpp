// Waits with poll() on the terminal and the caller's line.
#include "drivers/idle.h"

#include <poll.h>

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
  if (Idle.Backend == IdleBackend::Test) return TestClockWait(maxSeconds);
  ConsoleRefresh();
  if (!Console.Keys.empty()) return;
  PollFor(Console.InputFd, maxSeconds);
}

void IdleSleep(double seconds) {
  ConsoleRefresh();
  ClockSleep(seconds);
}

}  // namespace torvanix
