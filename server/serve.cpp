// The front: the listening sockets, one event loop for every caller still
// at the prompt (no wait on one peer: every socket call is made without
// waiting and every caller has a deadline), the telnet or web prompt or the
// rlogin opening of each (a web caller comes through the web front's
// channel, his WebSocket already a plain byte stream), the door started for a caller who gave his
// name, and the children reaped through the stop signals' descriptor, which
// also brings the signals that stop the server. The host is reached through
// the drivers alone.
#include "server/serve.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "drivers/children.h"
#include "drivers/directories.h"
#include "drivers/printline.h"
#include "drivers/sockets.h"
#include "drivers/stopsignals.h"
#include "drivers/websocket.h"
#include "server/prompt.h"
#include "server/rlogin.h"

namespace torvanix {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A burst of callers connecting at once waits here for the loop to take
// them (the system may cap it lower: net.core.somaxconn).
constexpr int Backlog = 512;
// Connections taken from one listening socket in one pass of the loop, so
// that a burst does not hold up those already at the prompt.
constexpr int AcceptsPerPass = 64;
constexpr size_t ReadChunk = 1024;
// A telnet client ends Enter with CR NUL or CR LF; the second byte, when it
// comes this soon, is the prompt's and not the door's.
constexpr Milliseconds EnterTail{100};
// With no descriptor left, the listening sockets rest this long.
constexpr Milliseconds StarvedRest{250};
// At the stop, hung-up doors have this long to save their callers and end.
constexpr auto StopGrace = std::chrono::seconds(15);
// The lock a node directory's door holds while it runs; a directory whose
// lock nobody holds is a dead call's, and is reclaimed.
const std::string LockName = "SERVE.LCK";

// Why a caller at the prompt is let go, by PromptFault.
constexpr const char* PromptFaultTexts[] = {"", "he hung up", "a telnet protocol error",
                                            "he stopped reading", "he sent too much"};
constexpr const char* RloginFaultTexts[] = {"", "not an rlogin opening",
                                            "an rlogin opening too long"};

struct Listener {
  int Fd = -1;
  ServeWay Way = ServeWay::Telnet;
};

// A connection, at the prompt and then in the door.
struct Caller {
  int Fd = -1;
  std::string Address;
  ServePrompt Prompt;      // a telnet or web caller's
  RloginOpening Opening;   // an rlogin caller's
  std::string RloginOwed;  // the rlogin opening's answer, not yet sent
  SteadyClock::time_point Deadline;
  SteadyClock::time_point TailUntil;  // zero until his name's CR came
  bool Gone = false;
  std::string Why;  // why he is let go, when he is
  ServeCall Call;
  std::string Directory;  // the node directory, once made
  int Lock = -1;          // its lock, handed on to the door
};

struct Server {
  const ServeBoard* Board = nullptr;
  const ServeSettings* Settings = nullptr;
  int Signals = -1;
  std::vector<Listener> Listeners;
  std::vector<std::unique_ptr<Caller>> AtPrompt;
  std::vector<std::unique_ptr<Caller>> InDoor;
  SteadyClock::time_point ListenAgain;  // the end of a rest for want of descriptors
  WebFront Web;
  bool Starved = false;
  bool Stopping = false;
};

void Say(const Server& server, const ServeNews& news) {
  PrintLine(server.Board->News(news));
}

ServeNews NewsOf(ServeEvent event, const ServeCall* call = nullptr, const std::string& detail = "",
                 int port = 0) {
  ServeNews news;
  news.Event = event;
  news.Call = call;
  news.Detail = detail;
  news.Port = port;
  return news;
}

ServeNews NewsFrom(ServeEvent event, int port, const std::string& detail,
                   const std::string& address, ServeWay way) {
  ServeNews news = NewsOf(event, nullptr, detail, port);
  news.Address = address;
  news.Way = way;
  return news;
}

// A telnet or web caller gives his name at the prompt; an rlogin opening
// names him.
bool AtNamePrompt(const Caller& caller) {
  return caller.Call.Way != ServeWay::Rlogin;
}

std::string& Owed(Caller& caller) {
  return AtNamePrompt(caller) ? caller.Prompt.Owed : caller.RloginOwed;
}

void Hang(Caller& caller) {
  PromptClose(caller.Prompt);
  SocketHangUp(caller.Fd);
  caller.Fd = -1;
}

// Sends what it can of the owed bytes now.
void Flush(Caller& caller) {
  std::string& owed = Owed(caller);
  while (!owed.empty() && !caller.Gone) {
    const long n = SocketSendNow(caller.Fd, owed);
    if (n == SocketNothingNow) return;
    if (n == SocketGone) caller.Gone = true;
    if (n > 0 && AtNamePrompt(caller)) PromptSent(caller.Prompt, static_cast<size_t>(n));
    if (n > 0 && !AtNamePrompt(caller)) owed.erase(0, static_cast<size_t>(n));
  }
}

// The one line of a refusal, sent if the socket takes it now, and the
// connection closed.
void Refuse(int fd, const char* line) {
  SocketSendNow(fd, line);
  SocketHangUp(fd);
}

int CallsFrom(const Server& server, const std::string& address) {
  const auto from = [&](const auto& caller) { return caller->Address == address; };
  return static_cast<int>(std::count_if(server.AtPrompt.begin(), server.AtPrompt.end(), from) +
                          std::count_if(server.InDoor.begin(), server.InDoor.end(), from));
}

// The refusal a new caller gets, or nullptr when he is taken.
const char* RefusalOf(const Server& server, const std::string& address) {
  const size_t calls = server.AtPrompt.size() + server.InDoor.size();
  if (calls >= static_cast<size_t>(server.Settings->MaxCalls)) return server.Board->FullLine;
  if (CallsFrom(server, address) >= server.Settings->MaxPerAddress)
    return server.Board->AddressFullLine;
  return nullptr;
}

// A new connection: refused, or put at the prompt (or at the rlogin
// opening) with his time to give his name. The door takes the socket as a
// descriptor above standard error, which it keeps for itself.
void Admit(Server& server, ServeWay way, int fd, const std::string& address) {
  if (const char* refusal = RefusalOf(server, address)) {
    Say(server, NewsFrom(ServeEvent::Refused, 0, refusal, address, way));
    Refuse(fd, refusal);
    return;
  }
  auto caller = std::make_unique<Caller>();
  caller->Fd = SocketAboveStandardError(fd);
  if (caller->Fd < 0) return;
  caller->Address = address;
  caller->Call.Way = way;
  caller->Deadline = SteadyClock::now() + std::chrono::seconds(server.Settings->PromptSeconds);
  if (AtNamePrompt(*caller) &&
      !PromptOpen(caller->Prompt, *server.Board, way == ServeWay::Telnet)) {
    Hang(*caller);
    return;
  }
  Flush(*caller);
  server.AtPrompt.push_back(std::move(caller));
}

// No descriptor is left for a connection that waits: the listening
// sockets rest a while (the connections wait in the backlog) instead of
// being found ready again at once.
void Starve(Server& server) {
  server.ListenAgain = SteadyClock::now() + StarvedRest;
  if (!server.Starved) Say(server, NewsOf(ServeEvent::OutOfDescriptors));
  server.Starved = true;
}

// A connection waiting on a listening socket, or a web call the web front
// handed over.
int Knocking(const Server& server, const Listener& listener, std::string& address) {
  if (listener.Way == ServeWay::Web) return WebTakeCall(server.Web, address);
  return SocketAcceptFrom(listener.Fd, address);
}

void Answer(Server& server, const Listener& listener) {
  for (int i = 0; i < AcceptsPerPass; ++i) {
    std::string address;
    const int fd = Knocking(server, listener, address);
    if (fd == SocketOutOfDescriptors) return Starve(server);
    if (fd < 0) return;
    server.Starved = false;
    Admit(server, listener.Way, fd, address);
  }
}

// The rlogin opening is whole: the name it gave, and its answer owed.
void Opened(const Server& server, Caller& caller) {
  caller.Call.Name = server.Board->GivenName(RloginServerUser(caller.Opening));
  caller.Call.Terminal = RloginTerminal(caller.Opening);
  if (caller.Call.Name.empty()) {
    Refuse(std::exchange(caller.Fd, -1), server.Board->NoNameLine);
    caller.Why = "an rlogin opening that named nobody";
    return;
  }
  caller.RloginOwed.push_back('\0');
}

// Bytes the caller sent, through his prompt or opening: how many it took.
size_t Take(const Server& server, Caller& caller, std::string_view bytes) {
  if (AtNamePrompt(caller)) {
    const size_t used = PromptTake(caller.Prompt, bytes);
    const auto fault = static_cast<size_t>(caller.Prompt.Fault);
    if (fault != 0) caller.Why = PromptFaultTexts[fault];
    if (caller.Prompt.Tail && caller.TailUntil == SteadyClock::time_point{})
      caller.TailUntil = SteadyClock::now() + EnterTail;
    return used;
  }
  const size_t used = RloginTake(caller.Opening, bytes);
  if (caller.Opening.Fault != RloginFault::None)
    caller.Why = RloginFaultTexts[static_cast<size_t>(caller.Opening.Fault)];
  if (RloginDone(caller.Opening)) Opened(server, caller);
  return used;
}

// What the caller sent is peeked at and only the bytes his prompt or
// opening took are received, so nothing after his name is taken from the
// door.
void Read(const Server& server, Caller& caller) {
  char chunk[ReadChunk];
  const long n = SocketPeekNow(caller.Fd, chunk, sizeof chunk);
  if (n == SocketGone) caller.Gone = true;
  if (n <= 0) return;
  const size_t used = Take(server, caller, {chunk, static_cast<size_t>(n)});
  if (used > 0 && caller.Fd >= 0) SocketReceiveNow(caller.Fd, chunk, used);
}

bool WantsInput(const Caller& caller) {
  if (!caller.Why.empty() || caller.Fd < 0) return false;
  return AtNamePrompt(caller) ? !PromptDone(caller.Prompt) : !RloginDone(caller.Opening);
}

// The name is his and every byte owed to him is out: the door is next.
bool Ready(Caller& caller) {
  return caller.Why.empty() && !caller.Gone && !WantsInput(caller) && Owed(caller).empty();
}

std::vector<int> BusyNodes(const Server& server) {
  std::vector<int> busy;
  for (const auto& call : server.InDoor) busy.push_back(call->Call.Node);
  return busy;
}

// A node directory whose lock nobody holds: its door is gone (its server
// was killed, or the host went down), and the directory goes too.
bool Reclaim(const Server& server, int node) {
  const std::string directory = server.Board->NodeDirectory(node);
  if (!DirectoryLockFree(directory + "/" + LockName)) return false;
  DirectoryRemoveTree(directory);
  Say(server, NewsOf(ServeEvent::Reclaimed, nullptr, "", node));
  return true;
}

void ReclaimAll(const Server& server) {
  for (const std::string& name : DirectoryNames(".")) {
    const int node = server.Board->NodeOfDirectory(name);
    if (node > 0) Reclaim(server, node);
  }
}

// The lowest node the board gives whose directory this server could make:
// a dead call's is reclaimed, one whose door runs (another server's, or an
// earlier run's) or that another board made counts as busy.
bool MakeNodeDirectory(const Server& server, Caller& caller, std::string& why) {
  std::vector<int> busy = BusyNodes(server);
  for (;;) {
    const int node = server.Board->FreeNode(busy);
    const std::string directory = server.Board->NodeDirectory(node);
    DirectoryMade made = DirectoryMakePrivate(directory, why);
    if (made == DirectoryMade::AlreadyThere && Reclaim(server, node))
      made = DirectoryMakePrivate(directory, why);
    if (made == DirectoryMade::Failed) return false;
    if (made == DirectoryMade::Made) {
      caller.Call.Node = node;
      caller.Directory = directory;
      caller.Lock = DirectoryLockNew(directory + "/" + LockName, why);
      return caller.Lock >= 0;
    }
    busy.push_back(node);
  }
}

bool WriteDropFile(const std::string& path, const std::vector<std::string>& lines,
                   std::string& why) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return DirectoryWriteNewFile(path, text, why);
}

void RemoveNodeDirectory(Caller& caller) {
  if (!caller.Directory.empty()) DirectoryRemoveTree(caller.Directory);
  caller.Directory.clear();
  DirectoryUnlock(std::exchange(caller.Lock, -1));
}

// The door runs on the caller's socket (made to wait again, as a door
// takes it) with the drop file's path, as a board starts it; it inherits
// the node directory's lock.
bool StartDoor(const Server& server, Caller& caller, std::string& why) {
  if (AtNamePrompt(caller)) caller.Call.Name = caller.Prompt.Typing.Text;
  caller.Call.Socket = caller.Fd;
  if (!SocketSetBlocking(caller.Fd)) {
    why = "the socket cannot be handed over";
    return false;
  }
  if (!MakeNodeDirectory(server, caller, why)) return false;
  const std::string dropFile = caller.Directory + "/" + server.Board->DropFileName;
  if (!WriteDropFile(dropFile, server.Board->DropFile(caller.Call), why)) return false;
  const int keep[] = {caller.Fd, caller.Lock};
  const long pid = ChildStartDoor(keep, {"torvanix", dropFile}, why);
  if (pid < 0) return false;
  caller.Call.Pid = pid;
  return true;
}

// A caller who gave his name goes to the door; one whose door cannot start
// is let go.
void Begin(Server& server, std::unique_ptr<Caller>& slot) {
  Caller& caller = *slot;
  std::string why;
  if (StartDoor(server, caller, why)) {
    PromptClose(caller.Prompt);
    Say(server, NewsOf(ServeEvent::Began, &caller.Call));
    server.InDoor.push_back(std::move(slot));
    return;
  }
  Say(server, NewsOf(ServeEvent::CannotBegin, &caller.Call, why));
  RemoveNodeDirectory(caller);
  Hang(caller);
  slot.reset();
}

// A caller at the prompt let go: hung up, at fault, or out of time.
void LetGo(Server& server, std::unique_ptr<Caller>& slot, bool timeUp) {
  Caller& caller = *slot;
  if (timeUp && caller.Fd >= 0) SocketSendNow(caller.Fd, server.Board->TimeUpLine);
  if (timeUp) caller.Why = "his time at the prompt ran out";
  if (caller.Why.empty()) {
    Say(server, NewsOf(ServeEvent::HungUpAtPrompt, &caller.Call));
  } else {
    Say(server,
        NewsFrom(ServeEvent::DroppedAtPrompt, 0, caller.Why, caller.Address, caller.Call.Way));
  }
  Hang(caller);
  slot.reset();
}

// Each caller at the prompt moved on: to the door, or let go.
void MoveOn(Server& server) {
  const auto now = SteadyClock::now();
  for (auto& slot : server.AtPrompt) {
    Caller& caller = *slot;
    if (caller.Prompt.Tail && now >= caller.TailUntil) caller.Prompt.Tail = false;
    if (Ready(caller)) {
      Begin(server, slot);
    } else if (caller.Gone || !caller.Why.empty() || now >= caller.Deadline) {
      LetGo(server, slot, caller.Why.empty() && !caller.Gone);
    }
  }
  std::erase(server.AtPrompt, nullptr);
}

std::string HowItEnded(const ChildEnd& end) {
  if (end.Exited) return "exit code " + std::to_string(end.Code);
  if (end.Killed) return "killed by signal " + std::to_string(end.Signal);
  return "ended";
}

// A door that ended: its node directory removed, its socket closed.
void Ended(Server& server, std::unique_ptr<Caller>& slot, const ChildEnd& end) {
  RemoveNodeDirectory(*slot);
  Hang(*slot);
  Say(server, NewsOf(ServeEvent::Ended, &slot->Call, HowItEnded(end)));
  slot.reset();
}

void Reap(Server& server) {
  for (ChildEnd end; ChildTakeEnded(end);) {
    for (auto& slot : server.InDoor) {
      if (slot != nullptr && slot->Call.Pid == end.Pid) Ended(server, slot, end);
    }
  }
  std::erase(server.InDoor, nullptr);
}

// True when a stop signal came; children that ended are reaped either way.
bool TakeSignals(Server& server) {
  const bool stop = StopSignalsTake(server.Signals);
  Reap(server);
  return stop;
}

bool Listening(const Server& server) {
  return SteadyClock::now() >= server.ListenAgain;
}

// The poll set: the signals, the listening sockets (unless they rest), then
// each caller at the prompt.
std::vector<PollSlot> PollSet(const Server& server, bool listening) {
  std::vector<PollSlot> set{{server.Signals}};
  if (listening) {
    for (const Listener& listener : server.Listeners) set.push_back({listener.Fd});
  }
  for (const auto& caller : server.AtPrompt) {
    Caller& c = *caller;
    set.push_back({c.Fd, WantsInput(c), !Owed(c).empty()});
  }
  return set;
}

// The time to the next deadline, in milliseconds (-1: none).
int NextWait(const Server& server) {
  auto next = SteadyClock::time_point::max();
  if (!Listening(server)) next = server.ListenAgain;
  for (const auto& caller : server.AtPrompt) {
    next = std::min(next, caller->Deadline);
    if (caller->Prompt.Tail) next = std::min(next, caller->TailUntil);
  }
  if (next == SteadyClock::time_point::max()) return -1;
  const auto wait = std::chrono::ceil<Milliseconds>(next - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60000));
}

// One pass: typing taken and owed bytes sent, callers moved on, new callers
// answered.
void Pass(Server& server) {
  const bool listening = Listening(server);
  const size_t listeners = listening ? server.Listeners.size() : 0;
  std::vector<PollSlot> set = PollSet(server, listening);
  if (PollWait(set, NextWait(server)) < 0) return;
  if (set[0].Ready && TakeSignals(server)) server.Stopping = true;
  if (server.Stopping) return;
  for (size_t i = 0; i < server.AtPrompt.size(); ++i) {
    const PollSlot& slot = set[1 + listeners + i];
    Caller& caller = *server.AtPrompt[i];
    if (slot.Ready && WantsInput(caller)) Read(server, caller);
    if (slot.Gone && !WantsInput(caller)) caller.Gone = true;
    if (caller.Fd >= 0) Flush(caller);
  }
  MoveOn(server);
  for (size_t i = 0; i < listeners; ++i) {
    if (set[1 + i].Ready) Answer(server, server.Listeners[i]);
  }
}

// The listening sockets closed (the web front's channel stays until the
// front stops, after the doors: their callers' WebSockets are still
// relayed while they save).
void CloseListeners(Server& server) {
  for (const Listener& listener : server.Listeners) {
    if (listener.Way != ServeWay::Web) SocketClose(listener.Fd);
  }
  server.Listeners.clear();
}

// Callers at the prompt are let go; the doors are hung up as a board hangs
// up, each saves its caller, and the server waits for them a while.
void Stop(Server& server) {
  Say(server, NewsOf(ServeEvent::Stopping, nullptr, std::to_string(server.InDoor.size())));
  CloseListeners(server);
  for (auto& caller : server.AtPrompt) Hang(*caller);
  server.AtPrompt.clear();
  for (auto& caller : server.InDoor) ChildHangUp(caller->Call.Pid);
  const auto end = SteadyClock::now() + StopGrace;
  while (!server.InDoor.empty() && SteadyClock::now() < end) {
    PollSlot in{server.Signals};
    PollWait({&in, 1}, 100);
    TakeSignals(server);
  }
  for (auto& slot : server.InDoor) Ended(server, slot, ChildKill(slot->Call.Pid));
  server.InDoor.clear();
  WebStop(server.Web);
}

int PortOf(const ServeSettings& settings, ServeWay way) {
  constexpr int ServeSettings::*Ports[] = {&ServeSettings::Port, &ServeSettings::RloginPort,
                                           &ServeSettings::WebPort};
  return settings.*Ports[static_cast<size_t>(way)];
}

// A listening socket for each address and way in (the web port's for the
// web front); false (with the news said) when one cannot be had.
bool ListenAll(Server& server, std::vector<int>& web) {
  const ServeSettings& settings = *server.Settings;
  for (const std::string& address : settings.Addresses) {
    for (const ServeWay way : {ServeWay::Telnet, ServeWay::Rlogin, ServeWay::Web}) {
      const int port = PortOf(settings, way);
      if (port < 0) continue;
      std::string why;
      int bound = -1;
      const int fd = SocketListen(address, port, Backlog, bound, why);
      if (fd < 0) {
        Say(server, NewsFrom(ServeEvent::CannotListen, port, why, address, way));
        return false;
      }
      if (way == ServeWay::Web) {
        web.push_back(fd);
      } else {
        server.Listeners.push_back({fd, way});
      }
      Say(server, NewsFrom(ServeEvent::Listening, bound, "", address, way));
    }
  }
  return true;
}

// The directory the page's files are read from: the sysop's, else the
// first of those a build or an install puts beside the program that holds
// the page.
std::string PageDirectory(const Server& server) {
  if (!server.Settings->WebPage.empty()) return server.Settings->WebPage;
  const std::string program = ChildProgramDirectory();
  const std::string first = server.Board->PageFiles.front().Name;
  for (const char* place : {"/web", "/../share/torvanix/web", "/../share/games/torvanix/web"}) {
    std::string body, why;
    if (WebReadFile(program + place + "/" + first, body, why)) return program + place;
  }
  return program + "/web";
}

bool LoadPage(const Server& server, std::vector<WebFile>& files, std::string& why) {
  const std::string directory = PageDirectory(server);
  for (const ServeBoard::PageFile& page : server.Board->PageFiles) {
    WebFile file{page.Path, page.Type, ""};
    if (!WebReadFile(directory + "/" + page.Name, file.Body, why)) return false;
    files.push_back(std::move(file));
  }
  return true;
}

// The web front started on the web port's sockets, its channel listened
// to as the web's way in; false (with the news said) when the page cannot
// be read or the front cannot start.
bool StartWeb(Server& server, const std::vector<int>& listeners) {
  if (listeners.empty()) return true;
  const ServeSettings& settings = *server.Settings;
  WebSettings web;
  web.Listeners = listeners;
  web.CallPath = server.Board->CallPath;
  web.Protocol = server.Board->CallProtocol;
  web.Origins = settings.WebOrigins;
  web.MaxConnections = settings.MaxCalls;
  web.MaxPerAddress = settings.MaxPerAddress;
  std::string why;
  const bool page = LoadPage(server, web.Files, why);
  if (!page) {
    for (const int fd : listeners) SocketClose(fd);
  }
  if (!page || !WebStart(server.Web, std::move(web), why)) {
    Say(server, NewsFrom(ServeEvent::CannotListen, settings.WebPort, why,
                         settings.Addresses.front(), ServeWay::Web));
    return false;
  }
  server.Listeners.push_back({server.Web.Calls, ServeWay::Web});
  return true;
}

}  // namespace

int ServeCalls(const ServeSettings& settings, const ServeBoard& board) {
  Server server;
  server.Board = &board;
  server.Settings = &settings;
  ReclaimAll(server);
  std::string why;
  // The stop signals are read from their descriptor before the first call
  // can come: a signal right after the listening line stops the server as
  // any later one does, hanging up its doors.
  server.Signals = StopSignalsOpen(why);
  std::vector<int> web;
  const bool listening = server.Signals >= 0 && ListenAll(server, web);
  if (!listening) {
    for (const int fd : web) SocketClose(fd);
  }
  if (!listening || !StartWeb(server, web)) {
    if (server.Signals < 0 && !why.empty())
      Say(server,
          NewsFrom(ServeEvent::CannotListen, settings.Port, why, "127.0.0.1", ServeWay::Telnet));
    if (server.Signals >= 0) SocketClose(server.Signals);
    CloseListeners(server);
    return 1;
  }
  while (!server.Stopping) Pass(server);
  Stop(server);
  return 0;
}

}  // namespace torvanix
