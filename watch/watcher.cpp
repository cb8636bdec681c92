// The watcher's side of the watch: finding the calls served in a directory,
// their listing, and this terminal attached to one as its sysop console,
// drawn by the console's own code from screen memory filled by the door's
// frames.
#include <algorithm>
#include <chrono>

#include "drivers/console.h"
#include "drivers/directories.h"
#include "drivers/files.h"
#include "drivers/printline.h"
#include "drivers/sockets.h"
#include "drivers/stopsignals.h"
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
constexpr size_t CallerWidth = 30;
// Keys typed here and not yet taken by the door, at most; the rest of a
// paste the door does not take as fast as it comes is dropped.
constexpr size_t MostKeysUnsent = 4096;
// Keys read from the terminal at one pass, at most: the rest of a paste
// waits at the terminal for the next pass.
constexpr size_t MostKeysAPass = 512;

bool IsSocketName(const std::string& name) {
  const size_t prefix = sizeof SocketPrefix - 1;
  const size_t suffix = sizeof SocketSuffix - 1;
  return name.size() > prefix + suffix && name.compare(0, prefix, SocketPrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, SocketSuffix) == 0;
}

std::vector<std::string> SocketPaths(const std::string& directory) {
  std::vector<std::string> paths;
  for (const std::string& name : DirectoryNames(directory)) {
    if (IsSocketName(name)) paths.push_back(directory + "/" + name);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Connects to a call's socket; -1 when no door listens there. A socket
// nobody listens on is a dead door's, and is removed; anything else of the
// name (a file of the sysop's) is left alone.
int Connect(const std::string& path) {
  bool refused = false;
  const int fd = SocketConnectLocal(path, refused);
  if (refused && FileIsSocket(path)) SocketFileRemove(path);
  return fd;
}

int MillisecondsUntil(SteadyClock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Adds what comes next to bytes, waiting until end at the most; false when
// nothing came.
bool ReadMore(int fd, std::string& bytes, SteadyClock::time_point end) {
  PollSlot in{fd};
  if (PollWait({&in, 1}, MillisecondsUntil(end)) <= 0) return false;
  char chunk[512];
  const long n = SocketReceiveNow(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  bytes.append(chunk, static_cast<size_t>(n));
  return true;
}

// Reads the hello line; what came after it is left in rest. A watcher
// (first) also waits for the first byte after it: the first frame's start,
// or the word that the node is full, known before the terminal is taken.
bool ReadHello(int fd, WatchCall& call, std::string& rest, bool first = false) {
  const auto end = SteadyClock::now() + HelloTimeout;
  std::string bytes;
  while (bytes.find('\n') == std::string::npos) {
    if (!ReadMore(fd, bytes, end)) return false;
  }
  while (first && bytes.back() == '\n') {
    if (!ReadMore(fd, bytes, end)) return false;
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
  std::string Unsent;   // keys typed here the door has not taken yet
  std::string Hint;
  SteadyClock::time_point HintUntil;
  bool HintOver = false;  // the hint covers the last row for now
};

// The hint on the row under the screen when the terminal has one, else over
// the last row for a moment; the cursor stays where the door has it.
void DrawHint(const Attached& view) {
  const int lines = ConsoleTerminalRows();
  const int row = lines > ScreenRows ? ScreenRows : (view.HintOver ? lines - 1 : -1);
  if (row >= 0) ConsoleDrawBar(row, view.Hint);
}

void Draw(Attached& view) {
  if (view.HintOver && SteadyClock::now() >= view.HintUntil) {
    view.HintOver = false;
    Console.ShownValid = false;  // the covered row is drawn again
  }
  ConsoleRefresh();
  DrawHint(view);
}

enum class Applied { Drawn, Full, Unknown };

// The whole records received go into screen memory; Full when the door
// said the node has its most watchers, Unknown on a record this watch does
// not understand.
Applied ApplyPending(Attached& view, bool& draw) {
  size_t taken = 0;
  int frames = 0;
  const bool known = WatchApply(view.Pending, Screen, taken, frames);
  view.Pending.erase(0, taken);
  draw = draw || frames > 0;
  if (known) return Applied::Drawn;
  return view.Pending[0] == WatchFullRecord ? Applied::Full : Applied::Unknown;
}

WatchEnd EndOf(Applied applied) {
  return applied == Applied::Full ? WatchEnd::Full : WatchEnd::CallEnded;
}

// What the door sent: false once the call has ended or let this watcher go
// (end says which).
bool TakeFrames(Attached& view, bool& draw, WatchEnd& end) {
  char chunk[16384];
  const long n = SocketReceiveNow(view.Fd, chunk, sizeof chunk);
  end = WatchEnd::CallEnded;
  if (n == SocketNothingNow) return true;
  if (n == SocketGone) return false;
  view.Pending.append(chunk, static_cast<size_t>(n));
  const Applied applied = ApplyPending(view, draw);
  end = EndOf(applied);
  return applied == Applied::Drawn;
}

enum class Typed { Sent, Detach, CallGone };

// Sends what the door takes now of the keys typed, without waiting.
Typed SendUnsent(Attached& view) {
  if (view.Unsent.empty()) return Typed::Sent;
  const long n = SocketSendNow(view.Fd, view.Unsent);
  if (n == SocketGone) return Typed::CallGone;
  view.Unsent.erase(0, static_cast<size_t>(n));
  return Typed::Sent;
}

// The keys typed here go to the door as they come, all before the detach
// key, which ends the watch at once, in the middle of a paste too. The
// console is read once a pass and its keys taken all, so a paste never
// piles up here; what the door has not taken is kept up to MostKeysUnsent.
Typed SendKeys(Attached& view) {
  ConsolePump();
  while (!Console.Keys.empty()) {
    const std::string key = std::move(Console.Keys.front());
    Console.Keys.pop_front();
    if (key == std::string(1, WatchDetachKey) || key == std::string(1, WatchInterruptKey)) {
      Console.Keys.clear();
      return Typed::Detach;
    }
    if (view.Unsent.size() + key.size() <= MostKeysUnsent) view.Unsent += key;
  }
  return SendUnsent(view);
}

int WaitTime(const Attached& view) {
  return view.HintOver ? std::max(1, MillisecondsUntil(view.HintUntil)) : -1;
}

WatchEnd Run(Attached& view) {
  for (;;) {
    if (StopSignalled()) return WatchEnd::Detached;
    PollSlot slots[2] = {{view.Fd}, {Console.InputFd}};
    slots[0].Out = !view.Unsent.empty();
    const int ready = StopSignalsPoll(slots, WaitTime(view));
    if (ready < 0) return WatchEnd::Detached;
    bool draw = ready <= 0;  // a time-out ends the hint; a resize is drawn anew
    WatchEnd end = WatchEnd::CallEnded;
    if (ready > 0 && slots[0].Ready && !TakeFrames(view, draw, end)) return end;
    if (ready > 0 && slots[1].Gone) {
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
  return hint + ".  Ctrl-] or Ctrl-C detaches; the call goes on. ";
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
    SocketClose(fd);
  }
  std::sort(calls.begin(), calls.end(), [](const WatchCall& a, const WatchCall& b) {
    return a.Node != b.Node ? a.Node < b.Node : a.Pid < b.Pid;
  });
  return calls;
}

std::string WatchListing(const std::vector<WatchCall>& calls) {
  std::string text =
      "Node  " + PadRight("Caller", CallerWidth) + "  Minutes  " + PadRight("Set", 5) + "  Machine";
  for (const WatchCall& call : calls) {
    text += "\n" + PadLeft(std::to_string(call.Node), 4) + "  " +
            PadRight(OrDash(call.Caller), CallerWidth) + "  " +
            PadLeft(OrDash(call.MinutesLeft), 7) + "  " + PadRight(OrDash(call.Charset), 5) + "  " +
            OrDash(call.Machine);
  }
  return text;
}

WatchEnd WatchAttach(const WatchCall& call) {
  Attached view;
  view.Fd = Connect(call.Path);
  if (view.Fd < 0) return WatchEnd::NoCall;
  const std::string_view request(WatchAttachRequest, sizeof WatchAttachRequest);
  if (SocketSendNow(view.Fd, request) != static_cast<long>(request.size()) ||
      !ReadHello(view.Fd, view.Call, view.Pending, true)) {
    SocketClose(view.Fd);
    return WatchEnd::NoCall;
  }
  if (view.Pending[0] == WatchFullRecord) {
    SocketClose(view.Fd);
    return WatchEnd::Full;
  }
  // A hang-up, a request to go or a Ctrl-C from outside detaches, so that
  // the terminal is always put back.
  StopSignalsCatch();
  ScreenReset();
  // Drawn under the terminal's lock, as a door's console is: a terminal
  // where a door draws its console is not shared with it.
  ConsoleOpen({}, true);
  Console.MostKeys = MostKeysAPass;
  WatchEnd end = WatchEnd::NoTerminal;
  if (Console.Backend == ConsoleBackend::Curses) {
    view.Hint = HintFor(view.Call);
    view.HintOver = ConsoleTerminalRows() <= ScreenRows;
    view.HintUntil = SteadyClock::now() + HintOverlay;
    bool draw = true;
    const Applied applied = ApplyPending(view, draw);
    end = EndOf(applied);
    if (applied == Applied::Drawn) {
      Draw(view);
      end = Run(view);
    }
    ConsoleClose();
  }
  StopSignalsRelease();
  SocketClose(view.Fd);
  return end;
}

void WatchSay(const std::string& text) {
  PrintLine(text);
}

}  // namespace torvanix
