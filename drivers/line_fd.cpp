// The lines on a file descriptor: STDIO and FD:n, the receive thread and the
// writing that the serial device shares with them, and the choice of backend.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "drivers/line.h"
#include "drivers/process.h"
#include "drivers/signals.h"

namespace torvanix {

namespace {

constexpr int ReadChunk = 256;
// A descriptor that cannot be made non-blocking gets no more than this at a
// time once it polls writable, which a pipe or terminal then takes whole.
constexpr int PolledWriteChunk = 256;

struct FdLineState {
  int ReadFd = -1;
  int WriteFd = -1;
  int OwnWriteFd = -1;  // a private opening of the write side; closed at the next start
  bool Socket = false;
  bool NonBlocking = false;
  int StopFd = -1;
  // The wake-up descriptor: the receive thread makes it readable, the door's
  // waits sleep on it, and reads take the wake-ups back.
  int WakeFd = -1;
  void (*Receive)(uint8_t) = nullptr;
  std::atomic<bool> Lost{false};
  std::thread Receiver;
  int RawFd = -1;  // the terminal put in raw mode, -1 when none
  termios SavedTerminal{};
};

// Never destroyed: a receive thread still running at exit is ended with the
// process, not by a destructor.
FdLineState& Line = *new FdLineState;

int DescriptorLineFd = -1;

void Wake(int fd) {
  const uint64_t one = 1;
  if (fd >= 0) (void)!write(fd, &one, sizeof one);
}

void MarkLost() {
  Line.Lost = true;
  Wake(Line.WakeFd);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The receive routine: blocks on the line until bytes come or the stop is
// signalled, stores each byte through the driver and wakes the waits. End
// of file, a hang-up or an error on the line is carrier loss, and so is a
// hang-up signal, read here from the descriptor that holds them: it wakes
// the waits as the line's own loss does, however long they meant to sleep.
void ReceiveLoop(int readFd, int stopFd, int wakeFd, int hangUpFd, void (*receive)(uint8_t)) {
  uint8_t chunk[ReadChunk];
  for (;;) {
    pollfd fds[3] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {hangUpFd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      MarkLost();
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0 && TakeHangUps(hangUpFd)) {
      MarkLost();
      return;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(readFd, chunk, sizeof chunk);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) receive(chunk[i]);
      Wake(wakeFd);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      MarkLost();
      return;
    }
  }
}

// Writing must never block the door on a peer that does not read: a socket
// is sent to without waiting, a pipe or terminal gets a private non-blocking
// opening (the board's own stays as it was), anything else is polled.
void ChooseWriter(int fd, bool nonBlocking) {
  CloseIfOpen(Line.OwnWriteFd);
  Line.WriteFd = fd;
  Line.Socket = false;
  Line.NonBlocking = nonBlocking;
  if (nonBlocking) return;
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    Line.Socket = true;
    return;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return;
  Line.OwnWriteFd = own;
  Line.WriteFd = own;
  Line.NonBlocking = true;
}

// The receive thread takes no asynchronous signals. While the line is open
// the hang-up signals stay blocked in the door's own thread too, and wait on
// their descriptor for the receive thread: read from a descriptor, none can
// be missed, whereas a handler runs only when the runtime lets it (the
// thread sanitizer's defers it to a later library call, and was seen to
// drop one).
void StartReceiver(int readFd) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGWINCH}) sigaddset(&blocked, sig);
  const int hangUpFd = HoldHangUps();
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  try {
    Line.Receiver =
        std::thread(ReceiveLoop, readFd, Line.StopFd, Line.WakeFd, hangUpFd, Line.Receive);
  } catch (const std::system_error& error) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ReleaseHangUps();
    RaiseRunTimeError(ErrorCode::DeviceIo, error.code().value(), "");
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void StdioOpen(const LineSettings& settings) {
  FdLineMakeRaw(STDIN_FILENO);
  try {
    FdLineStart(STDIN_FILENO, STDOUT_FILENO, false, settings.Receive);
  } catch (const RunTimeError&) {
    FdLineRestoreTerminal();
    throw;
  }
}

void DescriptorOpen(const LineSettings& settings) {
  const int fd = LineDescriptorNumber(settings.Device);
  if (fd < 0) RaiseRunTimeError(ErrorCode::BadFileNumber);
  if (fcntl(fd, F_GETFD) < 0) RaiseRunTimeError(ErrorCode::BadFileNumber, errno, settings.Device);
  DescriptorLineFd = fd;
  FdLineMakeRaw(fd);
  try {
    FdLineStart(fd, fd, false, settings.Receive);
  } catch (const RunTimeError&) {
    FdLineRestoreTerminal();
    throw;
  }
}

void DescriptorClose() {
  FdLineStop();
  FdLineRestoreTerminal();
}

int StdioDescriptor() {
  if (isatty(STDIN_FILENO)) return STDIN_FILENO;
  if (isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  return STDIN_FILENO;
}

int DescriptorDescriptor() {
  return DescriptorLineFd;
}

bool DescriptorCarrierLost() {
  return FdLineLost();
}

bool AlwaysClearToSend() {
  return true;
}

void NoRequestToSend(bool) {}

}  // namespace

const LineOps StdioLine = {
    StdioOpen,        FdLineWrite,     FdLineWaitWritable, DescriptorCarrierLost, AlwaysClearToSend,
    NoRequestToSend,  DescriptorClose, StdioDescriptor,    FdLineWakeDescriptor,  FdLineTakeWakeUps,
    FdLineWaitChange, NoLineFault};

const LineOps DescriptorLine = {DescriptorOpen,        FdLineWrite,          FdLineWaitWritable,
                                DescriptorCarrierLost, AlwaysClearToSend,    NoRequestToSend,
                                DescriptorClose,       DescriptorDescriptor, FdLineWakeDescriptor,
                                FdLineTakeWakeUps,     FdLineWaitChange,     NoLineFault};

const LineOps* LineBackendFor(std::string_view device) {
  if (device.empty() || device == "STDIO") return &StdioLine;
  if (device.substr(0, 3) == "FD:") return &DescriptorLine;
  if (device.substr(0, 7) == "TELNET:") return &TelnetLine;
  return &SerialLine;
}

int LineDescriptorNumber(std::string_view device) {
  if (device.substr(0, 3) != "FD:" || device.size() == 3 || device.size() > 12) return -1;
  long number = 0;
  for (char c : device.substr(3)) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number > 0x7fffffff ? -1 : static_cast<int>(number);
}

bool LineDescriptorInherited(std::string_view device) {
  const int fd = std::max(LineDescriptorNumber(device), LineTelnetDescriptorNumber(device));
  return fd >= 0 && fcntl(fd, F_GETFD) >= 0;
}

void FdLineStart(int readFd, int writeFd, bool writeNonBlocking, void (*receive)(uint8_t)) {
  FdLineStop();
  Line.ReadFd = readFd;
  Line.Receive = receive;
  Line.Lost = false;
  ChooseWriter(writeFd, writeNonBlocking);
  Line.StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Line.WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Line.StopFd < 0 || Line.WakeFd < 0) {
    const int err = errno;
    CloseIfOpen(Line.StopFd);
    CloseIfOpen(Line.WakeFd);
    RaiseRunTimeError(ErrorCode::DeviceIo, err, "");
  }
  CatchHangUps();
  StartReceiver(readFd);
}

void FdLineStop() {
  if (Line.Receiver.joinable()) {
    Wake(Line.StopFd);
    Line.Receiver.join();
  }
  ReleaseHangUps();  // with nobody to read them, the handler takes them again
  CloseIfOpen(Line.StopFd);
  CloseIfOpen(Line.WakeFd);
}

int FdLineWrite(const uint8_t* bytes, int count) {
  ssize_t n = 0;
  if (Line.Socket) {
    n = send(Line.WriteFd, bytes, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
  } else if (Line.NonBlocking) {
    n = write(Line.WriteFd, bytes, static_cast<size_t>(count));
  } else {
    pollfd p{Line.WriteFd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    n = write(Line.WriteFd, bytes, static_cast<size_t>(std::min(count, PolledWriteChunk)));
  }
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  MarkLost();
  return -1;
}

void FdLineWaitWritable(double seconds) {
  pollfd p{Line.WriteFd, POLLOUT, 0};
  poll(&p, 1, static_cast<int>(seconds * 1000));
}

int FdLineWakeDescriptor() {
  return Line.WakeFd;
}

void FdLineTakeWakeUps() {
  if (Line.WakeFd < 0) return;
  uint64_t count = 0;
  while (read(Line.WakeFd, &count, sizeof count) > 0) {
  }
}

void FdLineWaitChange(double seconds) {
  pollfd p{Line.WakeFd, POLLIN, 0};
  poll(&p, Line.WakeFd >= 0 ? 1 : 0, static_cast<int>(seconds * 1000));
}

bool FdLineLost() {
  return Line.Lost.load() || HangUpSignalled.load();
}

void FdLineDrop() {
  MarkLost();
}

std::string NoLineFault() {
  return "";
}

void FdLineMakeRaw(int fd) {
  Line.RawFd = -1;
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return;
  Line.SavedTerminal = t;
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
  if (tcsetattr(fd, TCSANOW, &t) == 0) Line.RawFd = fd;
}

void FdLineRestoreTerminal() {
  if (Line.RawFd < 0) return;
  tcsetattr(Line.RawFd, TCSANOW, &Line.SavedTerminal);
  Line.RawFd = -1;
}

}  // namespace torvanix
