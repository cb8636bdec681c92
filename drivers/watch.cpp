// The watch protocol and the door's side of it: the socket in the door
// directory, the watchers it takes, their frames and their keys.
#include "drivers/watch.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "door/door.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/systemlog.h"
#include "game/game.h"

namespace torvanix {

WatchState Watch;

namespace {

constexpr char FieldSeparator = '\t';
constexpr int HelloFields = 6;
constexpr size_t CellsHeader = 4;
constexpr size_t CursorRecordSize = 4;
static_assert(WatchMostDescriptors <= IdleSourceRoom);

// A field of the hello: tabs and line ends inside it would split it.
std::string Field(std::string text) {
  for (char& c : text) {
    if (c == FieldSeparator || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find(FieldSeparator);
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// A whole number of digits alone, or -1.
long DigitsValue(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.Char == b.Char && a.Attr == b.Attr;
}

void AppendCells(std::string& frame, const ScreenMemory& screen, int row, int first, int last) {
  frame += WatchCellsRecord;
  frame += static_cast<char>(row + 1);
  frame += static_cast<char>(first + 1);
  frame += static_cast<char>(last - first + 1);
  for (int c = first; c <= last; ++c) {
    frame += static_cast<char>(screen.Cells[row][c].Char);
    frame += static_cast<char>(screen.Cells[row][c].Attr);
  }
}

// One row's changed cells, from the first to the last that differ.
void AppendRowChanges(std::string& frame, const ScreenMemory& screen, const WatchShown& shown,
                      int row) {
  int first = -1;
  int last = -1;
  for (int c = 0; c < ScreenColumns; ++c) {
    if (shown.Valid && SameCell(shown.Cells[row][c], screen.Cells[row][c])) continue;
    if (first < 0) first = c;
    last = c;
  }
  if (first >= 0) AppendCells(frame, screen, row, first, last);
}

bool CursorMoved(const ScreenMemory& screen, const WatchShown& shown) {
  return !shown.Valid || shown.CursorRow != screen.CursorRow ||
         shown.CursorColumn != screen.CursorColumn || shown.CursorVisible != screen.CursorVisible;
}

uint8_t Byte(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]);
}

// One 'C' record at the front of bytes: its size, 0 when not yet whole, or
// false when it names cells off the screen.
bool ApplyCells(std::string_view bytes, ScreenMemory& screen, size_t& size) {
  size = 0;
  if (bytes.size() < CellsHeader) return true;
  const int row = Byte(bytes, 1);
  const int column = Byte(bytes, 2);
  const int count = Byte(bytes, 3);
  if (row < 1 || row > ScreenRows || column < 1 || count < 1 ||
      column + count - 1 > ScreenColumns) {
    return false;
  }
  const size_t whole = CellsHeader + 2 * static_cast<size_t>(count);
  if (bytes.size() < whole) return true;
  for (int i = 0; i < count; ++i) {
    ScreenCell& cell = screen.Cells[row - 1][column - 1 + i];
    cell.Char = Byte(bytes, CellsHeader + 2 * i);
    cell.Attr = Byte(bytes, CellsHeader + 2 * i + 1);
  }
  size = whole;
  return true;
}

bool ApplyCursor(std::string_view bytes, ScreenMemory& screen, size_t& size) {
  size = 0;
  if (bytes.size() < CursorRecordSize) return true;
  const int row = Byte(bytes, 1);
  const int column = Byte(bytes, 2);
  const int shown = Byte(bytes, 3);
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns + 1 || shown > 1) {
    return false;
  }
  screen.CursorRow = row;
  screen.CursorColumn = column;
  screen.CursorVisible = shown == 1;
  size = CursorRecordSize;
  return true;
}

// --- The door's side ---

// The drop file's node (a DOOR32.SYS's node line, else its port number in
// the door's numbering of drop-file lines); 0 for a local game or none known
// yet.
int ThisNode() {
  return static_cast<int>(std::max(0L, DigitsValue(CallNode())));
}

void CloseWatcher(WatchWatcher& watcher) {
  if (watcher.Fd >= 0) close(watcher.Fd);
  watcher.Fd = -1;
}

void ForgetClosedWatchers() {
  std::erase_if(Watch.Watchers, [](const WatchWatcher& w) { return w.Fd < 0; });
}

// Sends without waiting; a send that does not go whole means the watcher's
// buffer is full (it stopped reading) or it went away: it is let go.
void SendOrDrop(WatchWatcher& watcher, const std::string& bytes) {
  if (watcher.Fd < 0 || bytes.empty()) return;
  const ssize_t sent = send(watcher.Fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(bytes.size())) CloseWatcher(watcher);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The socket file is this user's alone: a socket, mode 0600, our owner.
bool PrivateToUs(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISSOCK(info.st_mode) && (info.st_mode & 07777) == 0600 && info.st_uid == geteuid();
}

std::string PathFor(int node) {
  return Watch.Directory + "/" + WatchSocketName(node, static_cast<long>(getpid()));
}

// Binds under a umask that leaves only the owner's read and write, so the
// socket is never reachable by others, not even for a moment; -1, with the
// reason in why, when it cannot be made so.
int BindPrivate(const std::string& path, std::string& why) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) {
    why = "the path is too long for a socket";
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  unlink(path.c_str());  // a dead door of the same process id
  const mode_t old = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(old);
  why = bound != 0 ? std::strerror(errno) : "";
  if (bound == 0 && !PrivateToUs(path)) why = "it is not the door user's alone";
  if (why.empty() && listen(fd, WatchMostWatchers) != 0) why = std::strerror(errno);
  if (why.empty()) return fd;
  if (bound == 0) unlink(path.c_str());
  close(fd);
  return -1;
}

// Made once a run; a door that cannot make it plays on unwatched, and says
// so in the system log.
void Listen(int node) {
  const std::string path = PathFor(node);
  std::string why;
  Watch.ListenFd = BindPrivate(path, why);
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
  if (rename(Watch.Path.c_str(), path.c_str()) != 0) return;
  Watch.Path = path;
  Watch.Node = node;
}

bool FromOurUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == geteuid() || peer.uid == 0;
}

// A new watcher gets the hello and the whole screen at once.
void TakeWatcher(int fd) {
  if (!FromOurUser(fd)) {
    close(fd);
    return;
  }
  WatchWatcher watcher;
  watcher.Fd = fd;
  SendOrDrop(watcher, WatchHello(WatchThisCall()));
  SendOrDrop(watcher, WatchFrame(Screen, watcher.Shown));
  // Past the most watchers, one still learns what the call is (a listing
  // asks just that) and is let go.
  if (static_cast<int>(Watch.Watchers.size()) >= WatchMostWatchers) CloseWatcher(watcher);
  if (watcher.Fd >= 0) Watch.Watchers.push_back(std::move(watcher));
}

void AcceptWatchers() {
  for (;;) {
    const int fd = accept4(Watch.ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    TakeWatcher(fd);
  }
}

// The watcher's keys go where the local keyboard's go; an end of file or an
// error means it left.
void ReadKeys(WatchWatcher& watcher) {
  char bytes[256];
  for (;;) {
    const ssize_t n = recv(watcher.Fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) {
      WatchTakeKeys(watcher.KeyPartial, std::string_view(bytes, static_cast<size_t>(n)),
                    Console.Keys);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) CloseWatcher(watcher);
    return;
  }
}

bool Watched() {
  return !Watch.Watchers.empty();
}

// The watch among the waits' sources, while it serves.
constexpr IdleSource Source = {WatchPollSet, WatchServe, WatchRefresh, Watched};

}  // namespace

std::string WatchHello(const WatchCall& call) {
  std::string line = WatchHelloWord;
  for (const std::string& field : {std::to_string(call.Node), std::to_string(call.Pid), call.Caller,
                                   call.MinutesLeft, call.Machine}) {
    line += FieldSeparator + Field(field);
  }
  return line + "\n";
}

bool WatchParseHello(std::string_view line, WatchCall& call) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() != HelloFields || fields[0] != WatchHelloWord) return false;
  const long node = DigitsValue(fields[1]);
  const long pid = DigitsValue(fields[2]);
  if (node < 0 || pid < 0) return false;
  call.Node = static_cast<int>(node);
  call.Pid = pid;
  call.Caller = fields[3];
  call.MinutesLeft = fields[4];
  call.Machine = fields[5];
  return true;
}

std::string WatchFrame(const ScreenMemory& screen, WatchShown& shown) {
  std::string frame;
  for (int row = 0; row < ScreenRows; ++row) AppendRowChanges(frame, screen, shown, row);
  if (frame.empty() && !CursorMoved(screen, shown)) return "";
  frame += WatchCursorRecord;
  frame += static_cast<char>(std::clamp(screen.CursorRow, 1, ScreenRows));
  frame += static_cast<char>(std::clamp(screen.CursorColumn, 1, ScreenColumns + 1));
  frame += static_cast<char>(screen.CursorVisible ? 1 : 0);
  std::copy(&screen.Cells[0][0], &screen.Cells[0][0] + ScreenRows * ScreenColumns,
            &shown.Cells[0][0]);
  shown.CursorRow = screen.CursorRow;
  shown.CursorColumn = screen.CursorColumn;
  shown.CursorVisible = screen.CursorVisible;
  shown.Valid = true;
  return frame;
}

bool WatchApply(std::string_view bytes, ScreenMemory& screen, size_t& taken, int& frames) {
  taken = 0;
  frames = 0;
  while (taken < bytes.size()) {
    const std::string_view rest = bytes.substr(taken);
    size_t size = 0;
    bool known = true;
    if (rest[0] == WatchCellsRecord) {
      known = ApplyCells(rest, screen, size);
    } else if (rest[0] == WatchCursorRecord) {
      known = ApplyCursor(rest, screen, size);
      if (size > 0) ++frames;
    } else {
      known = false;
    }
    if (!known) return false;
    if (size == 0) return true;  // the rest comes with the next read
    taken += size;
  }
  return true;
}

void WatchTakeKeys(std::string& partial, std::string_view bytes, std::deque<std::string>& keys) {
  for (const char byte : bytes) {
    if (!partial.empty()) {
      keys.push_back(partial + byte);
      partial.clear();
    } else if (byte == '\0') {
      partial = std::string(1, '\0');
    } else {
      keys.emplace_back(1, byte);
    }
  }
}

std::string WatchSocketName(int node, long pid) {
  return ".torvanix-" + std::to_string(node) + "-" + std::to_string(pid) + ".watch";
}

WatchCall WatchThisCall() {
  WatchCall call;
  call.Node = ThisNode();
  call.Pid = static_cast<long>(getpid());
  call.Caller = Call.Lines[DropLine::Name];
  call.MinutesLeft = Trimmed(Time.ShownMinutes);
  if (Game.MachineNumber >= 1 && Game.MachineNumber <= MachineCount) {
    call.Machine = Machines[Game.MachineNumber].ListName;
  }
  return call;
}

void WatchStart(const std::string& directory) {
  WatchStop();
  Watch = WatchState{};
  Watch.Enabled = true;
  Watch.Directory = directory;
  IdleAddSource(&Source);
}

void WatchStop() {
  for (WatchWatcher& watcher : Watch.Watchers) {
    SendOrDrop(watcher, WatchFrame(Screen, watcher.Shown));  // the last screen
    CloseWatcher(watcher);
  }
  Watch.Watchers.clear();
  if (Watch.ListenFd >= 0) {
    close(Watch.ListenFd);
    unlink(Watch.Path.c_str());
  }
  Watch.ListenFd = -1;
  Watch.Path.clear();
  Watch.Enabled = false;
  IdleRemoveSource(&Source);
}

void WatchRefresh() {
  if (!Watch.Enabled || Watch.Failed) return;
  const int node = ThisNode();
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
  }
  ForgetClosedWatchers();
}

}  // namespace torvanix
