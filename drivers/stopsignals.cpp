// The stop signals through signalfd() for SERVE, and through a handler
// with ppoll() for WATCH.
#include "drivers/stopsignals.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "drivers/pollslots.h"

namespace torvanix {

namespace {

// Turns stop signals into something a poll loop can see, in two separate ways. One blocks them and
// reads them as records from a descriptor; the other has a handler set EndSignalled. The second
// keeps its signals blocked except inside ppoll(), so StopSignalsCatch must run before
// StopSignalsPoll and StopSignalsRelease, which both use what it saved in Before.
constexpr int ServeStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int WatchEndSignalCount = 4;
constexpr int WatchEndSignals[WatchEndSignalCount] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

volatile sig_atomic_t EndSignalled = 0;

// The signals as they stood before WATCH caught them.
struct SignalsBefore {
  struct sigaction Actions[WatchEndSignalCount];
  sigset_t Mask;  // also the mask of the wait, where they may arrive
};

SignalsBefore Before;

void OnEndSignal(int) {
  EndSignalled = 1;
}

}  // namespace

int StopSignalsOpen(std::string& why) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ServeStopSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  // A blocked signal stays pending for the descriptor to report; unblocked, SIGTERM would take its
  // normal action instead.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) why = std::strerror(errno);
  return fd;
}

bool StopSignalsTake(int fd) {
  bool stop = false;
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so once drained the read fails and the loop ends.
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) stop = true;
  }
  return stop;
}

void StopSignalsCatch() {
  EndSignalled = 0;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int i = 0; i < WatchEndSignalCount; ++i) {
    // A second catch without a release between would save OnEndSignal as the earlier action.
    sigaction(WatchEndSignals[i], &action, &Before.Actions[i]);
    sigaddset(&blocked, WatchEndSignals[i]);
  }
  sigprocmask(SIG_BLOCK, &blocked, &Before.Mask);
  signal(SIGPIPE, SIG_IGN);
}

void StopSignalsRelease() {
  for (int i = 0; i < WatchEndSignalCount; ++i) {
    // Actions go back before the mask, so a signal still pending meets its former action, not
    // OnEndSignal.
    sigaction(WatchEndSignals[i], &Before.Actions[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &Before.Mask, nullptr);
}

bool StopSignalled() {
  return EndSignalled != 0;
}

int StopSignalsPoll(std::span<PollSlot> slots, int milliseconds) {
  std::vector<pollfd> fds;
  for (const PollSlot& slot : slots) fds.push_back(PollfdOf(slot));
  // 2500 ms becomes 2 s and 500000000 ns; a negative time passes a null pointer below, which waits
  // without limit.
  const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  const int ready = ppoll(fds.data(), static_cast<nfds_t>(fds.size()),
                          milliseconds < 0 ? nullptr : &wait, &Before.Mask);
  // Worked out at once, before a later call can change errno.
  const bool signalled = ready < 0 && errno == EINTR;
  for (size_t i = 0; i < slots.size(); ++i) PollNote(slots[i], fds[i], ready);
  return signalled ? 0 : ready;
}

}  // namespace torvanix
