// The lines on a file descriptor: STDIO and FD:n, the reading in the door's
// own thread and the writing that the serial device and the telnet line share
// with them, and the choice of backend.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "drivers/line.h"
#include "drivers/process.h"
#include "drivers/signals.h"

namespace torvanix {

namespace {

// The most one read takes. A paste then fills the ring a piece at a time as
// the door looks, and a door that keeps up never has it past the XOFF mark.
constexpr int ReadChunk = 256;
// A descriptor that cannot be made non-blocking gets no more than this at a
// time once it polls writable, which a pipe or terminal then takes whole.
constexpr int PolledWriteChunk = 256;

// What each descriptor of the line's poll set stands for.
enum PollTag : uint32_t { LineTag, WakeTag, HangUpTag };

struct FdLineState {
  int ReadFd = -1;
  int WriteFd = -1;
  int OwnWriteFd = -1;  // a private opening of the write side; closed at the next start
  bool Socket = false;
  bool NonBlocking = false;
  // The line's wake-up descriptor, which the door's waits sleep on: an epoll
  // set of the line (while it is read), the hang-up signals' descriptor and
  // WakeFd, which a loss of the line makes readable. Each is read in the
  // door's own thread when the set shows it ready.
  int PollFd = -1;
  int WakeFd = -1;
  int HangUpFd = -1;
  bool Reading = false;  // the line is in the poll set
  // The line cannot join the set (a file or /dev/null, which poll() takes as
  // always readable): it is read at every look, and keeps the set awake
  // until its end.
  bool AlwaysReady = false;
  // Set while what came is served: the receive routine's XOFF may wait for
  // the line, and that wait must not read the bytes after those it serves.
  bool Taking = false;
  void (*Receive)(uint8_t) = nullptr;
  int (*Room)() = nullptr;
  std::atomic<bool> Lost{false};
  int RawFd = -1;  // the terminal put in raw mode, -1 when none
  termios SavedTerminal{};
};

FdLineState Line;

int DescriptorLineFd = -1;

void Wake(int fd) {
  const uint64_t one = 1;
  if (fd >= 0) (void)!write(fd, &one, sizeof one);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool Watch(int fd, PollTag tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = tag;
  return epoll_ctl(Line.PollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Puts the line in the poll set or takes it out: out while the ring is full,
// so that a wait does not wake for bytes the kernel holds until there is
// room, and out for good once the line is lost.
void WatchLine(bool on) {
  if (on == Line.Reading || Line.PollFd < 0 || Line.AlwaysReady) return;
  if (on && !Watch(Line.ReadFd, LineTag)) {
    Line.AlwaysReady = errno == EPERM;
    return;
  }
  if (!on) epoll_ctl(Line.PollFd, EPOLL_CTL_DEL, Line.ReadFd, nullptr);
  Line.Reading = on;
}

void MarkLost() {
  Line.Lost = true;
  WatchLine(false);
  Wake(Line.WakeFd);
}

// How many bytes a read may take now: what the ring has room for, unless a
// send waits for the caller's XON behind a full ring, where a caller who
// sent on past the door's XOFF loses bytes to the overrun as on a UART.
int ReadRoom(bool overrun) {
  const int room = Line.Room != nullptr ? Line.Room() : ReadChunk;
  return std::clamp(room, overrun ? 1 : 0, ReadChunk);
}

// Reads what the line holds, each byte through the driver's receive routine:
// one read, which the poll set has shown will not block; what is left waits
// readable for the next. End of file or an error on the line is carrier loss.
void ReadLine(bool overrun) {
  uint8_t chunk[ReadChunk];
  const int room = ReadRoom(overrun);
  if (room == 0) return WatchLine(false);
  const ssize_t n = read(Line.ReadFd, chunk, static_cast<size_t>(room));
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) return MarkLost();
  for (ssize_t i = 0; i < n; ++i) Line.Receive(chunk[i]);
}

void DrainWake() {
  uint64_t count = 0;
  while (read(Line.WakeFd, &count, sizeof count) > 0) {
  }
}

// A hang-up signal waits on its descriptor while the line is open: read,
// it is carrier loss, and the line is read no more.
void TakeSignals() {
  if (TakeHangUps(Line.HangUpFd)) MarkLost();
}

// Serves what the poll set shows ready, without waiting.
void TakeInput(bool overrun) {
  if (Line.PollFd < 0 || Line.Taking) return;
  Line.Taking = true;
  if (!Line.Reading && !Line.Lost && ReadRoom(overrun) > 0) WatchLine(true);
  epoll_event events[3];
  const int ready = epoll_wait(Line.PollFd, events, 3, 0);
  for (int i = 0; i < ready; ++i) {
    const uint32_t tag = events[i].data.u32;
    if (tag == WakeTag) DrainWake();
    if (tag == HangUpTag) TakeSignals();
    if (tag == LineTag && Line.Reading) ReadLine(overrun);
  }
  if (Line.AlwaysReady && !Line.Lost) {
    ReadLine(overrun);
    if (!Line.Lost && ReadRoom(overrun) > 0) Wake(Line.WakeFd);
  }
  Line.Taking = false;
}

// Sleeps at most the given time on the poll set (and for the write side to
// take bytes, when writeFd is given), then serves what came on the set. The
// line is in the set even behind a full ring when overrun says so.
void WaitOnLine(int writeFd, double seconds, bool overrun) {
  if (overrun && !Line.Lost && !Line.Taking) WatchLine(true);
  pollfd fds[2];
  int count = 0;
  const bool set = Line.PollFd >= 0 && !Line.Taking;
  if (set) fds[count++] = pollfd{Line.PollFd, POLLIN, 0};
  if (writeFd >= 0) fds[count++] = pollfd{writeFd, POLLOUT, 0};
  const int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(seconds * 1000));
  if (ready > 0 && set && fds[0].revents != 0) TakeInput(overrun);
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

// While the line is open the hang-up signals stay blocked in the door's
// thread and wait on their descriptor, which the poll set holds: read from
// a descriptor, none can be missed, whereas a handler runs only when the
// runtime lets it (the thread sanitizer's defers it to a later library
// call, and was seen to drop one).
void OpenPollSet() {
  Line.PollFd = epoll_create1(EPOLL_CLOEXEC);
  Line.WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Line.PollFd < 0 || Line.WakeFd < 0 || !Watch(Line.WakeFd, WakeTag)) {
    const int err = errno;
    CloseIfOpen(Line.PollFd);
    CloseIfOpen(Line.WakeFd);
    RaiseRunTimeError(ErrorCode::DeviceIo, err, "");
  }
  Line.HangUpFd = HoldHangUps();
  if (Line.HangUpFd >= 0) Watch(Line.HangUpFd, HangUpTag);
  WatchLine(true);
  if (Line.AlwaysReady) Wake(Line.WakeFd);
}

void StdioOpen(const LineSettings& settings) {
  FdLineMakeRaw(STDIN_FILENO);
  try {
    FdLineStart(STDIN_FILENO, STDOUT_FILENO, false, settings.Receive, settings.Room);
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
    FdLineStart(fd, fd, false, settings.Receive, settings.Room);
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

void FdLineStart(int readFd, int writeFd, bool writeNonBlocking, void (*receive)(uint8_t),
                 int (*room)()) {
  FdLineStop();
  Line.ReadFd = readFd;
  Line.Receive = receive;
  Line.Room = room;
  Line.Lost = false;
  ChooseWriter(writeFd, writeNonBlocking);
  OpenPollSet();
  CatchHangUps();
}

void FdLineStop() {
  if (Line.PollFd < 0) return;
  ReleaseHangUps();  // with nobody to read them, the handler takes them again
  CloseIfOpen(Line.PollFd);
  CloseIfOpen(Line.WakeFd);
  Line.HangUpFd = -1;
  Line.Reading = false;
  Line.AlwaysReady = false;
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

// A send waiting for the line to take bytes still reads it, and so sees a
// hang-up signal or the line's loss at once.
void FdLineWaitWritable(double seconds) {
  WaitOnLine(Line.WriteFd, seconds, false);
}

int FdLineWakeDescriptor() {
  return Line.PollFd;
}

void FdLineTakeWakeUps() {
  TakeInput(false);
}

void FdLineWaitChange(double seconds) {
  WaitOnLine(-1, seconds, true);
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
