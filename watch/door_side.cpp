// The door's side of the watch: the socket in the door directory, the
// watchers it takes (the first WatchMostWatchers that ask; a listing, which
// asks nothing, takes no place), their frames and their keys.
#include "watch/watch.h"

#include <algorithm>

#include "drivers/children.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/sockets.h"
#include "drivers/systemlog.h"

namespace torvanix {

WatchState Watch;

namespace {

static_assert(WatchMostDescriptors <= IdleSourceRoom);

// The call as the shell describes it, with this process's id; a node 0
// call with nothing known when no description was handed down.
WatchCall Described() {
  WatchCall call = Watch.Describe != nullptr ? Watch.Describe() : WatchCall{};
  call.Pid = ChildOwnId();
  return call;
}

void CloseWatcher(WatchWatcher& watcher) {
  SocketClose(watcher.Fd);
  watcher.Fd = -1;
}

void ForgetClosedWatchers() {
  std::erase_if(Watch.Watchers, [](const WatchWatcher& w) { return w.Fd < 0; });
  std::erase_if(Watch.Knocking, [](const WatchKnock& k) { return k.Fd < 0; });
}

void CloseKnock(WatchKnock& knock) {
  SocketClose(knock.Fd);
  knock.Fd = -1;
}

// Sends without waiting; a send that does not go whole means the watcher's
// buffer is full (it stopped reading) or it went away: it is let go.
void SendOrDrop(WatchWatcher& watcher, const std::string& bytes) {
  if (watcher.Fd < 0 || bytes.empty()) return;
  if (SocketSendNow(watcher.Fd, bytes) != static_cast<long>(bytes.size())) CloseWatcher(watcher);
}

std::string PathFor(int node) {
  return Watch.Directory + "/" + WatchSocketName(node, ChildOwnId());
}

// Made once a run; a door that cannot make it plays on unwatched, and says
// so in the system log.
void Listen(int node) {
  const std::string path = PathFor(node);
  std::string why;
  Watch.ListenFd = SocketListenPrivate(path, WatchMostWatchers, why);
  if (Watch.ListenFd < 0) {
    Watch.Failed = true;
    SystemLogLine("no watch socket " + path + ": " + why);
    return;
  }
  Watch.Path = path;
  Watch.Node = node;
}

// The node became known after the socket was made: the name follows it.
void Rename(int node) {
  const std::string path = PathFor(node);
  if (!SocketFileRename(Watch.Path, path)) return;
  Watch.Path = path;
  Watch.Node = node;
}

// A watcher that asked gets the whole screen at once, unless the node has
// its most watchers: then it is told so and let go.
void Attach(int fd) {
  WatchWatcher watcher;
  watcher.Fd = fd;
  if (static_cast<int>(Watch.Watchers.size()) >= WatchMostWatchers) {
    SendOrDrop(watcher, std::string(1, WatchFullRecord));
    CloseWatcher(watcher);
    return;
  }
  SendOrDrop(watcher, WatchFrame(Screen, watcher.Shown));
  if (watcher.Fd >= 0) Watch.Watchers.push_back(std::move(watcher));
}

// Takes what came of a knocking connection's attach request: once whole it
// attaches; anything else, or its leaving (a listing that has read its
// hello), lets it go.
void ReadKnock(WatchKnock& knock) {
  const std::string_view request(WatchAttachRequest, sizeof WatchAttachRequest);
  char bytes[sizeof WatchAttachRequest];
  const long n = SocketReceiveNow(knock.Fd, bytes, request.size() - knock.Got.size());
  if (n == SocketNothingNow) return;
  if (n == SocketGone) return CloseKnock(knock);
  knock.Got.append(bytes, static_cast<size_t>(n));
  if (request.substr(0, knock.Got.size()) != knock.Got) return CloseKnock(knock);
  if (knock.Got.size() < request.size()) return;
  Attach(knock.Fd);
  knock.Fd = -1;
}

// A new connection learns what the call is (a listing asks just that) and
// waits for its attach request. With the most knocking already waiting, the
// one that waited longest is let go: connections that never ask cannot keep
// a watcher out.
void TakeWatcher(int fd) {
  if (!SocketPeerIsOwnUserOrRoot(fd)) {
    SocketClose(fd);
    return;
  }
  WatchKnock knock{fd, ""};
  const std::string hello = WatchHello(Described());
  if (SocketSendNow(fd, hello) != static_cast<long>(hello.size())) return CloseKnock(knock);
  ReadKnock(knock);
  if (knock.Fd < 0) return;
  if (static_cast<int>(Watch.Knocking.size()) >= WatchMostKnocking) {
    CloseKnock(Watch.Knocking.front());
    Watch.Knocking.erase(Watch.Knocking.begin());
  }
  Watch.Knocking.push_back(std::move(knock));
}

void AcceptWatchers() {
  for (;;) {
    const int fd = SocketAccept(Watch.ListenFd, true);
    if (fd < 0) return;
    TakeWatcher(fd);
  }
}

// The watcher's keys go where the local keyboard's go; an end of file or an
// error means it left.
void ReadKeys(WatchWatcher& watcher) {
  char bytes[256];
  for (;;) {
    const long n = SocketReceiveNow(watcher.Fd, bytes, sizeof bytes);
    if (n > 0) {
      WatchTakeKeys(watcher.KeyPartial, std::string_view(bytes, static_cast<size_t>(n)),
                    Console.Keys);
      while (Console.Keys.size() > WatchMostKeys) Console.Keys.pop_back();
      continue;
    }
    if (n == SocketGone) CloseWatcher(watcher);
    return;
  }
}

bool Watched() {
  return !Watch.Watchers.empty();
}

// The watch among the waits' sources, while it serves.
constexpr IdleSource Source = {WatchPollSet, WatchServe, WatchRefresh, Watched};

}  // namespace

void WatchStart(const std::string& directory, WatchDescribe describe) {
  WatchStop();
  Watch = WatchState{};
  Watch.Enabled = true;
  Watch.Directory = directory;
  Watch.Describe = describe;
  IdleAddSource(&Source);
}

void WatchStop() {
  for (WatchWatcher& watcher : Watch.Watchers) {
    SendOrDrop(watcher, WatchFrame(Screen, watcher.Shown));  // the last screen
    CloseWatcher(watcher);
  }
  Watch.Watchers.clear();
  for (WatchKnock& knock : Watch.Knocking) CloseKnock(knock);
  Watch.Knocking.clear();
  if (Watch.ListenFd >= 0) {
    SocketClose(Watch.ListenFd);
    SocketFileRemove(Watch.Path);
  }
  Watch.ListenFd = -1;
  Watch.Path.clear();
  Watch.Enabled = false;
  IdleRemoveSource(&Source);
}

void WatchRefresh() {
  if (!Watch.Enabled || Watch.Failed) return;
  const int node = Described().Node;
  if (Watch.ListenFd < 0) {
    Listen(node);
  } else if (node != Watch.Node) {
    Rename(node);
  }
  for (WatchWatcher& watcher : Watch.Watchers)
    SendOrDrop(watcher, WatchFrame(Screen, watcher.Shown));
  ForgetClosedWatchers();
}

int WatchPollSet(std::span<PollSlot> room) {
  if (Watch.ListenFd < 0 || room.empty()) return 0;
  size_t count = 0;
  room[count++] = PollSlot{Watch.ListenFd};
  for (const WatchWatcher& watcher : Watch.Watchers) {
    if (count < room.size()) room[count++] = PollSlot{watcher.Fd};
  }
  for (const WatchKnock& knock : Watch.Knocking) {
    if (count < room.size()) room[count++] = PollSlot{knock.Fd};
  }
  return static_cast<int>(count);
}

void WatchServe(std::span<const PollSlot> slots) {
  for (const PollSlot& slot : slots) {
    if (!slot.Ready) continue;
    if (slot.Fd == Watch.ListenFd) {
      AcceptWatchers();
      continue;
    }
    for (WatchWatcher& watcher : Watch.Watchers) {
      if (watcher.Fd == slot.Fd) ReadKeys(watcher);
    }
    for (WatchKnock& knock : Watch.Knocking) {
      if (knock.Fd == slot.Fd) ReadKnock(knock);
    }
  }
  ForgetClosedWatchers();
}

}  // namespace torvanix
