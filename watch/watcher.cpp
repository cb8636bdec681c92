// The watcher's side of the watch: finding the calls served in a directory,
// their listing, and this terminal attached to one as its sysop console, drawn by the
// console's own code from screen memory filled by the door's frames.
#include <curses.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "drivers/console.h"
#include "watch/watch.h"

namespace torvanix {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char SocketPrefix[] = ".torvanix-";
constexpr char SocketSuffix[] = ".watch";
// A door answers at its next pass; one that does not within this is busy
// past any pass (or stopped) and is left out of a listing.
constexpr auto HelloTimeout = std::chrono::seconds(2);
// On a terminal with no row under the screen, the hint covers the last row
// this long after attaching.
constexpr auto HintOverlay = std::chrono::seconds(3);
constexpr int EndSignalCount = 4;
constexpr int EndSignals[EndSignalCount] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr size_t CallerWidth = 30;

volatile sig_atomic_t EndSignalled = 0;

void OnEndSignal(int) {
  EndSignalled = 1;
}

bool IsSocketName(const std::string& name) {
  const size_t prefix = sizeof SocketPrefix - 1;
  const size_t suffix = sizeof SocketSuffix - 1;
  return name.size() > prefix + suffix && name.compare(0, prefix, SocketPrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, SocketSuffix) == 0;
}

std::vector<std::string> SocketPaths(const std::string& directory) {
  std::vector<std::string> paths;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return paths;
  while (const dirent* entry = readdir(dir)) {
    if (IsSocketName(entry->d_name)) paths.push_back(directory + "/" + entry->d_name);
  }
  closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Connects to a call's socket; -1 when no door listens there. A socket
// nobody listens on is a dead door's, and is removed.
int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno == ECONNREFUSED) unlink(path.c_str());
  close(fd);
  return -1;
}

int MillisecondsUntil(SteadyClock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads the hello line; what came after it (the first frame's start) is
// left in rest.
bool ReadHello(int fd, WatchCall& call, std::string& rest) {
  const auto end = SteadyClock::now() + HelloTimeout;
  std::string bytes;
  while (bytes.find('\n') == std::string::npos) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, MillisecondsUntil(end)) <= 0) return false;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  const size_t line = bytes.find('\n') + 1;
  rest = bytes.substr(line);
  return WatchParseHello(std::string_view(bytes).substr(0, line), call);
}

std::string PadLeft(const std::string& text, size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string PadRight(const std::string& text, size_t width) {
  std::string padded = text.substr(0, width);
  return padded + std::string(width - padded.size(), ' ');
}

std::string OrDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

// --- Attached ---

struct Attached {
  int Fd = -1;
  WatchCall Call;
  std::string Pending;  // bytes of a record not yet whole
  std::string Hint;
  SteadyClock::time_point HintUntil;
  bool HintOver = false;  // the hint covers the last row for now
};

// The signals that tell a watcher to go, as they stood before it attached.
struct SignalsBefore {
  struct sigaction Actions[EndSignalCount];
  sigset_t Mask;  // also the mask of the wait, where they may arrive
};

// A hang-up, a request to go or a Ctrl-C from outside detaches, so that the
// terminal is always put back.
void CatchEndSignals(SignalsBefore& before) {
  EndSignalled = 0;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int i = 0; i < EndSignalCount; ++i) {
    sigaction(EndSignals[i], &action, &before.Actions[i]);
    sigaddset(&blocked, EndSignals[i]);
  }
  // Held off outside the wait, so a signal always ends the wait it meets.
  sigprocmask(SIG_BLOCK, &blocked, &before.Mask);
  signal(SIGPIPE, SIG_IGN);
}

void RestoreSignals(const SignalsBefore& before) {
  for (int i = 0; i < EndSignalCount; ++i) sigaction(EndSignals[i], &before.Actions[i], nullptr);
  sigprocmask(SIG_SETMASK, &before.Mask, nullptr);
}

// The hint on the row under the screen when the terminal has one, else over
// the last row for a moment; the cursor stays where the door has it.
void DrawHint(const Attached& view) {
  const int row = LINES > ScreenRows ? ScreenRows : (view.HintOver ? LINES - 1 : -1);
  if (row < 0) return;
  int y = 0;
  int x = 0;
  getyx(stdscr, y, x);
  attrset(A_REVERSE);
  mvaddnstr(row, 0, view.Hint.c_str(), std::min(COLS - 1, static_cast<int>(view.Hint.size())));
  attrset(A_NORMAL);
  move(y, x);
  refresh();
}

void Draw(Attached& view) {
  if (view.HintOver && SteadyClock::now() >= view.HintUntil) {
    view.HintOver = false;
    Console.ShownValid = false;  // the covered row is drawn again
  }
  ConsoleRefresh();
  DrawHint(view);
}

// The whole records received go into screen memory; false on one this
// watch does not understand.
bool ApplyPending(Attached& view, bool& draw) {
  size_t taken = 0;
  int frames = 0;
  if (!WatchApply(view.Pending, Screen, taken, frames)) return false;
  view.Pending.erase(0, taken);
  draw = draw || frames > 0;
  return true;
}

// What the door sent: false once the call has ended.
bool TakeFrames(Attached& view, bool& draw) {
  char chunk[16384];
  const ssize_t n = read(view.Fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  view.Pending.append(chunk, static_cast<size_t>(n));
  return ApplyPending(view, draw);
}

enum class Typed { Sent, Detach, CallGone };

// The keys typed here go to the door, all before the detach key.
Typed SendKeys(const Attached& view) {
  std::string bytes;
  Typed typed = Typed::Sent;
  for (std::string key = ConsoleReadKey(); !key.empty(); key = ConsoleReadKey()) {
    if (key == std::string(1, WatchDetachKey)) {
      typed = Typed::Detach;
      break;
    }
    bytes += key;
  }
  if (!bytes.empty() && send(view.Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
    return Typed::CallGone;
  }
  return typed;
}

int WaitTime(const Attached& view) {
  return view.HintOver ? std::max(1, MillisecondsUntil(view.HintUntil)) : -1;
}

WatchEnd Run(Attached& view, const sigset_t& waitMask) {
  for (;;) {
    if (EndSignalled != 0) return WatchEnd::Detached;
    pollfd fds[2] = {{view.Fd, POLLIN, 0}, {Console.InputFd, POLLIN, 0}};
    const int ms = WaitTime(view);
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    const int ready = ppoll(fds, 2, ms < 0 ? nullptr : &wait, &waitMask);
    if (ready < 0 && errno != EINTR) return WatchEnd::Detached;
    bool draw = ready <= 0;  // a time-out ends the hint; a resize is drawn anew
    if (ready > 0 && fds[0].revents != 0 && !TakeFrames(view, draw)) return WatchEnd::CallEnded;
    if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      ConsoleLost();  // the watcher's terminal went away; the call goes on
      return WatchEnd::Detached;
    }
    const Typed typed = SendKeys(view);
    if (typed == Typed::Detach) return WatchEnd::Detached;
    if (typed == Typed::CallGone) return WatchEnd::CallEnded;
    if (draw || ready > 0) Draw(view);
  }
}

std::string HintFor(const WatchCall& call) {
  std::string hint = " Watching node " + std::to_string(call.Node);
  if (!call.Caller.empty()) hint += ", " + call.Caller;
  return hint + ".  Ctrl-] detaches; the call goes on. ";
}

}  // namespace

std::vector<WatchCall> WatchListCalls(const std::string& directory) {
  std::vector<WatchCall> calls;
  for (const std::string& path : SocketPaths(directory)) {
    const int fd = Connect(path);
    if (fd < 0) continue;
    WatchCall call;
    std::string rest;
    if (ReadHello(fd, call, rest)) {
      call.Path = path;
      calls.push_back(call);
    }
    close(fd);
  }
  std::sort(calls.begin(), calls.end(), [](const WatchCall& a, const WatchCall& b) {
    return a.Node != b.Node ? a.Node < b.Node : a.Pid < b.Pid;
  });
  return calls;
}

std::string WatchListing(const std::vector<WatchCall>& calls) {
  std::string text = "Node  " + PadRight("Caller", CallerWidth) + "  Minutes  Machine";
  for (const WatchCall& call : calls) {
    text += "\n" + PadLeft(std::to_string(call.Node), 4) + "  " +
            PadRight(OrDash(call.Caller), CallerWidth) + "  " +
            PadLeft(OrDash(call.MinutesLeft), 7) + "  " + OrDash(call.Machine);
  }
  return text;
}

WatchEnd WatchAttach(const WatchCall& call) {
  Attached view;
  view.Fd = Connect(call.Path);
  if (view.Fd < 0) return WatchEnd::NoCall;
  if (!ReadHello(view.Fd, view.Call, view.Pending)) {
    close(view.Fd);
    return WatchEnd::NoCall;
  }
  SignalsBefore before;
  CatchEndSignals(before);
  ScreenReset();
  // Drawn under the terminal's lock, as a door's console is: a terminal
  // where a door draws its console is not shared with it.
  ConsoleOpen({}, true);
  WatchEnd end = WatchEnd::NoTerminal;
  if (Console.Backend == ConsoleBackend::Curses) {
    view.Hint = HintFor(view.Call);
    view.HintOver = LINES <= ScreenRows;
    view.HintUntil = SteadyClock::now() + HintOverlay;
    bool draw = true;
    end = WatchEnd::CallEnded;
    if (ApplyPending(view, draw)) {
      Draw(view);
      end = Run(view, before.Mask);
    }
    ConsoleClose();
  }
  RestoreSignals(before);
  close(view.Fd);
  return end;
}

void WatchSay(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

}  // namespace torvanix
