// Waits with ppoll() on the terminal, the caller's line and the watch
// socket, and the door's own pauses, during which the watch is still served.
#include "drivers/idle.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/signals.h"
#include "drivers/watch.h"

namespace torvanix {

IdleState Idle;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr short Gone = POLLHUP | POLLERR | POLLNVAL;

int Milliseconds(double seconds) {
  return static_cast<int>(std::ceil(seconds * 1000));
}

// Whole milliseconds, rounded up, so that a wait never ends before the
// deadline it was given.
// A sleep is never longer than an hour: a wait with nothing due (an endless
// time, or a number no timeout can hold) still wakes now and then.
constexpr double LongestSleep = 3600;

timespec TimeoutOf(double seconds) {
  const double bounded = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, LongestSleep);
  const long milliseconds = static_cast<long>(std::ceil(bounded * 1000));
  return timespec{milliseconds / 1000, milliseconds % 1000 * 1000000};
}

// A hang-up that came since the last wait, which the checks of the pass
// before may have missed. One the checks let stand (a call already ending)
// does not keep later waits from sleeping.
bool FreshHangUp() {
  const bool signalled = HangUpSignalled.load();
  const bool fresh = signalled && !Idle.HangUpNoted;
  Idle.HangUpNoted = signalled;
  return fresh;
}

// Sleeps on the descriptors. Every signal is held off from the check of
// the hang-up flag until ppoll() lets them in with the sleep, so that a
// hang-up caught by the handler (no line open) just before the sleep cannot
// be slept through; while a line is open the hang-up signals stay blocked
// and its receive routine wakes the line's descriptor for them instead.
int SleepOn(pollfd* fds, int count, double seconds) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  int ready = 0;
  if (!FreshHangUp()) {
    const timespec timeout = TimeoutOf(seconds);
    ready = ppoll(fds, static_cast<nfds_t>(count), &timeout, &before);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ready;
}

void PollFor(int keyboardFd, double seconds) {
  pollfd fds[2 + WatchMostDescriptors];
  int count = 0;
  if (keyboardFd >= 0) fds[count++] = pollfd{keyboardFd, POLLIN, 0};
  const int lineFd = PortWakeDescriptor();
  if (lineFd >= 0) fds[count++] = pollfd{lineFd, POLLIN, 0};
  const int watchFrom = count;
  count += WatchPollSet(fds + count, WatchMostDescriptors);
  if (SleepOn(fds, count, seconds) <= 0) return;
  // A terminal that hung up stays readable for ever: the door goes on
  // headless rather than spin on it.
  if (keyboardFd >= 0 && (fds[0].revents & Gone) != 0) ConsoleLost();
  WatchServe(fds + watchFrom, count - watchFrom);
}

// A pause that still takes watchers and their keys, until its end (with
// nobody watching, a plain sleep).
void SleepServingWatch(double seconds) {
  const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const double left = std::chrono::duration<double>(end - SteadyClock::now()).count();
    if (left <= 0) return;
    pollfd fds[WatchMostDescriptors];
    const int count = WatchPollSet(fds, WatchMostDescriptors);
    if (poll(fds, static_cast<nfds_t>(count), Milliseconds(left)) > 0) WatchServe(fds, count);
  }
}

// What the watch has waiting, taken without waiting: on the test host, where
// a wait is the test clock's.
void ServeWatchNow() {
  pollfd fds[WatchMostDescriptors];
  const int count = WatchPollSet(fds, WatchMostDescriptors);
  if (count > 0 && poll(fds, static_cast<nfds_t>(count), 0) > 0) WatchServe(fds, count);
}

}  // namespace

void IdleWaitForInput(double maxSeconds) {
  // A deadline already past is no wait: poll() would take a negative time
  // for no limit, and the test clock would run backwards.
  maxSeconds = std::max(maxSeconds, 0.0);
  WatchRefresh();
  if (Idle.Backend == IdleBackend::Test) {
    ServeWatchNow();
    return TestClockWait(maxSeconds);
  }
  ConsoleRefresh();
  if (!Console.Keys.empty()) return;
  PollFor(Console.InputFd, maxSeconds);
}

void IdleSleep(double seconds) {
  ConsoleRefresh();
  WatchRefresh();
  seconds = std::max(seconds, 0.0);
  if (Clock.Backend == ClockBackend::Real) return SleepServingWatch(seconds);
  ServeWatchNow();
  ClockSleep(seconds);
}

}  // namespace torvanix
