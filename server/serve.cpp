// The telnet front: the listening socket, one poll loop for every caller
// still at the prompt (no threads), libtelnet on each of their sockets, the
// door started for a caller who gave his name, and the children reaped
// through the stop signals' descriptor, which also brings the signals that
// stop the server. The host is reached through the drivers alone.
#include "server/serve.h"

#include <chrono>
#include <memory>

#include "drivers/children.h"
#include "drivers/directories.h"
#include "drivers/printline.h"
#include "drivers/sockets.h"
#include "drivers/stopsignals.h"
#include "drivers/telnet.h"

namespace torvanix {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int Backlog = 16;
// A telnet client ends Enter with CR NUL or CR LF; the second byte, when it
// comes this soon, is the prompt's and not the door's.
constexpr int EnterTailMs = 100;
// The prompt's last bytes must be out before the door writes its own.
constexpr int FlushMs = 5000;
// At the stop, hung-up doors have this long to save their callers and end.
constexpr auto StopGrace = std::chrono::seconds(15);

// A connection, at the prompt and then in the door.
struct Caller {
  int Fd = -1;
  telnet_t* Telnet = nullptr;
  std::string Data;  // data bytes libtelnet took out of the last byte read
  std::string Out;   // bytes owed to the caller while at the prompt
  ServeTyping Typing;
  bool Gone = false;
  ServeCall Call;
  std::string Directory;  // the node directory, once made
};

struct Server {
  const ServeBoard* Board = nullptr;
  int Listen = -1;
  int Signals = -1;
  std::vector<std::unique_ptr<Caller>> AtPrompt;
  std::vector<std::unique_ptr<Caller>> InDoor;
  bool Stopping = false;
};

void Say(const Server& server, const ServeNews& news) {
  PrintLine(server.Board->News(news));
}

void OnTelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
  Caller& caller = *static_cast<Caller*>(user);
  if (event->type == TELNET_EV_DATA) caller.Data.append(event->data.buffer, event->data.size);
  if (event->type == TELNET_EV_SEND) caller.Out.append(event->data.buffer, event->data.size);
  if (event->type == TELNET_EV_ERROR) caller.Gone = true;
}

// Sends what it can of the owed bytes now.
void FlushOut(Caller& caller) {
  while (!caller.Out.empty() && !caller.Gone) {
    const long n = SocketSendNow(caller.Fd, caller.Out);
    if (n == SocketNothingNow) return;
    if (n == SocketGone) caller.Gone = true;
    if (n > 0) caller.Out.erase(0, static_cast<size_t>(n));
  }
}

// Every owed byte out, waiting for the socket as long as FlushMs.
bool FlushAll(Caller& caller) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(FlushMs);
  for (FlushOut(caller); !caller.Out.empty() && !caller.Gone; FlushOut(caller)) {
    if (SteadyClock::now() >= end) return false;
    PollSlot out{caller.Fd, false, true};
    PollWait({&out, 1}, 50);
  }
  return !caller.Gone;
}

void SendText(Caller& caller, const std::string& text) {
  if (!text.empty()) telnet_send(caller.Telnet, text.data(), text.size());
}

// The options the door's line agrees to, offered first so that the caller's
// terminal goes over to them (a client waits for the far end's WILL ECHO
// before it stops echoing and sends each key as it is typed).
void OfferOptions(Caller& caller) {
  for (const telnet_telopt_t* option = TelnetOptions; option->telopt >= 0; ++option) {
    if (option->us == TELNET_WILL) telnet_negotiate(caller.Telnet, TELNET_WILL, option->telopt);
    if (option->him == TELNET_DO) telnet_negotiate(caller.Telnet, TELNET_DO, option->telopt);
  }
}

void Hang(Caller& caller) {
  if (caller.Telnet != nullptr) telnet_free(caller.Telnet);
  caller.Telnet = nullptr;
  SocketHangUp(caller.Fd);
  caller.Fd = -1;
}

// The door takes the socket (which blocks) as a descriptor above standard
// error, which it keeps for itself.
void Answer(Server& server) {
  const int accepted = SocketAccept(server.Listen, false);
  if (accepted < 0) return;
  auto caller = std::make_unique<Caller>();
  caller->Fd = SocketAboveStandardError(accepted);
  if (caller->Fd < 0) return;
  caller->Telnet = telnet_init(TelnetOptions, OnTelnetEvent, 0, caller.get());
  if (caller->Telnet == nullptr) {
    Hang(*caller);
    return;
  }
  OfferOptions(*caller);
  SendText(*caller, server.Board->Greeting());
  FlushOut(*caller);
  server.AtPrompt.push_back(std::move(caller));
}

// One byte through the protocol; its data through the board's prompt.
void TakeByte(Server& server, Caller& caller, char byte) {
  telnet_recv(caller.Telnet, &byte, 1);
  std::string data;
  data.swap(caller.Data);
  for (char c : data) {
    if (caller.Typing.Done) break;
    SendText(caller, server.Board->Key(caller.Typing, static_cast<uint8_t>(c)));
  }
}

// The NUL or LF after a CR that ended the name, so the door does not take it
// as a key of its own.
void TakeEnterTail(Caller& caller) {
  if (caller.Typing.Last != '\r') return;
  PollSlot in{caller.Fd};
  if (PollWait({&in, 1}, EnterTailMs) <= 0) return;
  char next = 0;
  if (SocketPeekNow(caller.Fd, &next, 1) != 1) return;
  if (next == '\n' || next == '\0') SocketReceiveNow(caller.Fd, &next, 1);
}

// Reads a byte at a time, so nothing after the name is taken from the door.
void ReadPrompt(Server& server, Caller& caller) {
  while (!caller.Typing.Done && !caller.Gone) {
    char byte = 0;
    const long n = SocketReceiveNow(caller.Fd, &byte, 1);
    if (n == 1) {
      TakeByte(server, caller, byte);
    } else if (n == SocketGone) {
      caller.Gone = true;
    } else {
      break;
    }
  }
  if (caller.Typing.Done) TakeEnterTail(caller);
  FlushOut(caller);
}

std::vector<int> BusyNodes(const Server& server) {
  std::vector<int> busy;
  for (const auto& call : server.InDoor) busy.push_back(call->Call.Node);
  return busy;
}

// The lowest node the board gives whose directory this server could make:
// one left by another board or an earlier run counts as busy.
bool MakeNodeDirectory(const Server& server, Caller& caller, std::string& why) {
  std::vector<int> busy = BusyNodes(server);
  for (;;) {
    const int node = server.Board->FreeNode(busy);
    const std::string directory = server.Board->NodeDirectory(node);
    const DirectoryMade made = DirectoryMakePrivate(directory, why);
    if (made == DirectoryMade::Made) {
      caller.Call.Node = node;
      caller.Directory = directory;
      return true;
    }
    if (made == DirectoryMade::Failed) return false;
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
  if (caller.Directory.empty()) return;
  DirectoryRemoveTree(caller.Directory);
  caller.Directory.clear();
}

// The door runs on the caller's socket with the drop file's path, as a
// board starts it.
bool StartDoor(Server& server, Caller& caller, std::string& why) {
  caller.Call.Name = caller.Typing.Text;
  caller.Call.Socket = caller.Fd;
  if (!MakeNodeDirectory(server, caller, why)) return false;
  const std::string dropFile = caller.Directory + "/" + server.Board->DropFileName;
  if (!WriteDropFile(dropFile, server.Board->DropFile(caller.Call), why)) return false;
  const long pid = ChildStartDoor(caller.Fd, {"torvanix", dropFile}, why);
  if (pid < 0) return false;
  caller.Call.Pid = pid;
  return true;
}

// A caller who gave his name goes to the door; one who hung up, or whose
// door cannot start, is let go.
void AfterPrompt(Server& server, std::unique_ptr<Caller>& slot) {
  Caller& caller = *slot;
  std::string why;
  if (!caller.Typing.Done || caller.Gone || !FlushAll(caller)) {
    Say(server, {ServeEvent::HungUpAtPrompt, 0, &caller.Call, ""});
  } else if (StartDoor(server, caller, why)) {
    telnet_free(caller.Telnet);
    caller.Telnet = nullptr;
    Say(server, {ServeEvent::Began, 0, &caller.Call, ""});
    server.InDoor.push_back(std::move(slot));
    return;
  } else {
    Say(server, {ServeEvent::CannotBegin, 0, &caller.Call, why});
    RemoveNodeDirectory(caller);
  }
  Hang(caller);
  slot.reset();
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
  Say(server, {ServeEvent::Ended, 0, &slot->Call, HowItEnded(end)});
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

std::vector<PollSlot> PollSet(const Server& server) {
  std::vector<PollSlot> set{{server.Signals}, {server.Listen}};
  for (const auto& caller : server.AtPrompt)
    set.push_back({caller->Fd, true, !caller->Out.empty()});
  return set;
}

// One pass: new callers answered, typing taken, callers moved on.
void Pass(Server& server) {
  std::vector<PollSlot> set = PollSet(server);
  if (PollWait(set, -1) < 0) return;
  if (set[0].Ready && TakeSignals(server)) server.Stopping = true;
  if (server.Stopping) return;
  for (size_t i = 2; i < set.size(); ++i) {
    if (!set[i].Ready) continue;
    ReadPrompt(server, *server.AtPrompt[i - 2]);
  }
  for (auto& slot : server.AtPrompt) {
    if (slot->Typing.Done || slot->Gone) AfterPrompt(server, slot);
  }
  std::erase(server.AtPrompt, nullptr);
  if (set[1].Ready) Answer(server);
}

// Callers at the prompt are let go; the doors are hung up as a board hangs
// up, each saves its caller, and the server waits for them a while.
void Stop(Server& server) {
  Say(server, {ServeEvent::Stopping, 0, nullptr, std::to_string(server.InDoor.size())});
  SocketClose(server.Listen);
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
}

}  // namespace

int ServeCalls(int port, const ServeBoard& board) {
  Server server;
  server.Board = &board;
  std::string why;
  server.Signals = StopSignalsOpen(why);
  int bound = -1;
  if (server.Signals >= 0) server.Listen = SocketListenLoopback(port, Backlog, bound, why);
  if (server.Signals < 0 || server.Listen < 0) {
    Say(server, {ServeEvent::CannotListen, port, nullptr, why});
    return 1;
  }
  Say(server, {ServeEvent::Listening, bound, nullptr, ""});
  while (!server.Stopping) Pass(server);
  Stop(server);
  return 0;
}

}  // namespace torvanix
