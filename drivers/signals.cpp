// The hang-up signals: their handler and flag, and their descriptor while a
// line is open; and SIGXFSZ, ignored so that a file-size limit fails a write.
#include "drivers/signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace torvanix {

std::atomic<bool> HangUpSignalled{false};

namespace {

constexpr int HangUpSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

struct HoldState {
  int Fd = -1;         // the signalfd, made once and kept to the end of the process
  bool Held = false;   // HoldHangUps blocked signals that ReleaseHangUps must unblock
  sigset_t Unblock{};  // those of them that were not blocked before
};

HoldState Hold;

void OnHangUp(int) {
  HangUpSignalled.store(true);
}

sigset_t HangUpSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : HangUpSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void CatchHangUps() {
  struct sigaction action {};
  action.sa_handler = OnHangUp;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a send blocked on the line returns
  for (int sig : HangUpSignals) sigaction(sig, &action, nullptr);
  // A file-size limit (ulimit -f) is a full disk to the door: the write
  // fails with EFBIG, the record files roll it back and the error trap logs
  // it, where SIGXFSZ would kill the door with a record half written.
  std::signal(SIGXFSZ, SIG_IGN);
}

int HoldHangUps() {
  const sigset_t set = HangUpSet();
  if (Hold.Fd < 0) Hold.Fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (Hold.Fd < 0 || Hold.Held) return Hold.Fd;
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  sigemptyset(&Hold.Unblock);
  for (int sig : HangUpSignals) {
    if (sigismember(&before, sig) == 0) sigaddset(&Hold.Unblock, sig);
  }
  Hold.Held = true;
  return Hold.Fd;
}

bool TakeHangUps(int fd) {
  bool hungUp = false;
  signalfd_siginfo info{};
  while (fd >= 0 && read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    hungUp = true;
  }
  if (hungUp) HangUpSignalled.store(true);
  return hungUp;
}

void ReleaseHangUps() {
  if (!Hold.Held) return;
  Hold.Held = false;
  pthread_sigmask(SIG_UNBLOCK, &Hold.Unblock, nullptr);
}

}  // namespace torvanix
