// Waits with poll() on the terminal and the line.
#include "drivers/idle.h"

#include <poll.h>

#include "drivers/clock.h"
#include "drivers/console.h"

namespace torvanix {

IdleState Idle;

namespace {

void TestWait(double seconds) {
  if (Idle.TestHook != nullptr) {
    Idle.TestHook(seconds);
  } else {
    ClockAdvance(seconds);
  }
}

void PollFor(int keyboardFd, double seconds) {
  pollfd fds[2];
  nfds_t count = 0;
  if (keyboardFd >= 0) fds[count++] = pollfd{keyboardFd, POLLIN, 0};
  if (Idle.LineWakeFd >= 0) fds[count++] = pollfd{Idle.LineWakeFd, POLLIN, 0};
  poll(fds, count, static_cast<int>(seconds * 1000));
}

}  // namespace

void IdleWaitForInput(double maxSeconds) {
  if (Idle.Backend == IdleBackend::Test) return TestWait(maxSeconds);
  ConsoleRefresh();
  if (!Console.Keys.empty()) return;
  PollFor(Console.InputFd, maxSeconds);
}

void IdleWaitForLine(double maxSeconds) {
  if (Idle.Backend == IdleBackend::Test) return TestWait(maxSeconds);
  ConsoleRefresh();
  PollFor(-1, maxSeconds);
}

void IdleSleep(double seconds) {
  ConsoleRefresh();
  ClockSleep(seconds);
}

}  // namespace torvanix
