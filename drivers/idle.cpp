// Waits with ppoll() on the terminal, the caller's line and the registered
// sources, and the door's own pauses, during which the sources are still
// served.
#include "drivers/idle.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/pollslots.h"
#include "drivers/port.h"
#include "drivers/signals.h"

namespace torvanix {

IdleState Idle;

namespace {

using SteadyClock = std::chrono::steady_clock;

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
// and wait on a descriptor in the line's wake-up set instead.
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

// The registered sources' descriptors, each source's run of slots after
// the one before.
struct SourceSlots {
  PollSlot Slots[IdleSourceRoom];
  int Count[IdleMostSources] = {};
  int Total = 0;
};

SourceSlots AddSources() {
  SourceSlots added;
  for (int i = 0; i < Idle.SourceCount; ++i) {
    const std::span<PollSlot> room = std::span(added.Slots).subspan(added.Total);
    added.Count[i] = std::clamp(Idle.Sources[i]->AddToPoll(room), 0, static_cast<int>(room.size()));
    added.Total += added.Count[i];
  }
  return added;
}

// Serves each source that something came for; a wait that the keyboard or
// the line woke has nothing for the others.
void ServeSources(const SourceSlots& added) {
  int from = 0;
  for (int i = 0; i < Idle.SourceCount; ++i) {
    const std::span<const PollSlot> slots(added.Slots + from, added.Count[i]);
    const bool came =
        std::any_of(slots.begin(), slots.end(), [](const PollSlot& s) { return s.Ready; });
    if (came) Idle.Sources[i]->Serve(slots);
    from += added.Count[i];
  }
}

void RefreshSources() {
  for (int i = 0; i < Idle.SourceCount; ++i) Idle.Sources[i]->Refresh();
}

// The sources' slots as poll() takes them, and back with what came.
void PutSlots(const SourceSlots& added, pollfd* fds) {
  for (int i = 0; i < added.Total; ++i) fds[i] = PollfdOf(added.Slots[i]);
}

void TakeEvents(SourceSlots& added, const pollfd* fds, int ready) {
  for (int i = 0; i < added.Total; ++i) PollNote(added.Slots[i], fds[i], ready);
}

void PollFor(int keyboardFd, double seconds) {
  pollfd fds[2 + IdleSourceRoom];
  int count = 0;
  if (keyboardFd >= 0) fds[count++] = pollfd{keyboardFd, POLLIN, 0};
  const int lineFd = PortWakeDescriptor();
  if (lineFd >= 0) fds[count++] = pollfd{lineFd, POLLIN, 0};
  SourceSlots added = AddSources();
  PutSlots(added, fds + count);
  const int ready = SleepOn(fds, count + added.Total, seconds);
  TakeEvents(added, fds + count, ready);
  if (ready <= 0) return;
  // A terminal that hung up stays readable for ever: the door goes on
  // headless rather than spin on it. What woke the wait on the keyboard is
  // read here, as the line's is.
  if (keyboardFd >= 0 && (fds[0].revents & PollGoneEvents) != 0) ConsoleLost();
  if (keyboardFd >= 0 && (fds[0].revents & POLLIN) != 0) ConsolePump();
  // What woke the wait on the line is read here, in the door's thread.
  if (lineFd >= 0 && fds[keyboardFd >= 0 ? 1 : 0].revents != 0) PortReadLine();
  ServeSources(added);
}

// Polls the sources alone for as long as milliseconds, and serves what came.
void PollSourcesFor(int milliseconds) {
  pollfd fds[IdleSourceRoom];
  SourceSlots added = AddSources();
  PutSlots(added, fds);
  const int ready = poll(fds, static_cast<nfds_t>(added.Total), milliseconds);
  TakeEvents(added, fds, ready);
  if (ready > 0) ServeSources(added);
}

// A pause that still serves the sources, until its end (with none
// registered, or nobody knocking, a plain sleep).
void SleepServingSources(double seconds) {
  const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const double left = std::chrono::duration<double>(end - SteadyClock::now()).count();
    if (left <= 0) return;
    PollSourcesFor(Milliseconds(left));
  }
}

// What the sources have waiting, taken without waiting: on the test host,
// where a wait is the test clock's.
void ServeSourcesNow() {
  if (Idle.SourceCount > 0) PollSourcesFor(0);
}

}  // namespace

void IdleWaitForInput(double maxSeconds) {
  // A deadline already past is no wait: poll() would take a negative time
  // for no limit, and the test clock would run backwards.
  maxSeconds = std::max(maxSeconds, 0.0);
  if (Idle.Backend == IdleBackend::Test) {
    RefreshSources();
    ServeSourcesNow();
    return TestClockWait(maxSeconds);
  }
  // The console first, so that the echo of a key is on its way before the
  // sources' share of the pass.
  ConsoleRefresh();
  RefreshSources();
  if (!Console.Keys.empty()) return;
  PollFor(Console.InputFd, maxSeconds);
}

void IdleSleep(double seconds) {
  ConsoleRefresh();
  RefreshSources();
  seconds = std::max(seconds, 0.0);
  if (Clock.Backend == ClockBackend::Real) return SleepServingSources(seconds);
  ServeSourcesNow();
  ClockSleep(seconds);
}

void IdleAddSource(const IdleSource* source) {
  const auto end = Idle.Sources + Idle.SourceCount;
  if (std::find(Idle.Sources, end, source) != end || Idle.SourceCount >= IdleMostSources) return;
  Idle.Sources[Idle.SourceCount++] = source;
}

void IdleRemoveSource(const IdleSource* source) {
  const auto end = Idle.Sources + Idle.SourceCount;
  const auto kept = std::remove(Idle.Sources, end, source);
  std::fill(kept, end, nullptr);
  Idle.SourceCount = static_cast<int>(kept - Idle.Sources);
}

bool IdleSysopThere() {
  for (int i = 0; i < Idle.SourceCount; ++i) {
    if (Idle.Sources[i]->SysopThere()) return true;
  }
  return false;
}

}  // namespace torvanix
