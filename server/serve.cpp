// The telnet front's contact with the host: the listening socket, one poll
// loop for every caller still at the prompt (no threads), libtelnet on each
// of their sockets, the door forked and executed for a caller who gave his
// name, and the children reaped through a signal descriptor, which also
// brings the signals that stop the server.
#include "server/serve.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "drivers/telnet.h"

namespace torvanix {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* Loopback = "127.0.0.1";
constexpr int Backlog = 16;
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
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
  const std::string line = server.Board->News(news) + "\n";
  (void)!write(STDOUT_FILENO, line.data(), line.size());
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
    const ssize_t n =
        send(caller.Fd, caller.Out.data(), caller.Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) caller.Gone = true;
    if (n > 0) caller.Out.erase(0, static_cast<size_t>(n));
  }
}

// Every owed byte out, waiting for the socket as long as FlushMs.
bool FlushAll(Caller& caller) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(FlushMs);
  for (FlushOut(caller); !caller.Out.empty() && !caller.Gone; FlushOut(caller)) {
    if (SteadyClock::now() >= end) return false;
    pollfd out{caller.Fd, POLLOUT, 0};
    poll(&out, 1, 50);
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
  if (caller.Fd < 0) return;
  shutdown(caller.Fd, SHUT_RDWR);
  close(caller.Fd);
  caller.Fd = -1;
}

// The door takes the socket as a descriptor above standard error, which it
// keeps for itself.
int AboveStandardError(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

void Answer(Server& server) {
  const int accepted = accept4(server.Listen, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return;
  auto caller = std::make_unique<Caller>();
  caller->Fd = AboveStandardError(accepted);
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
  pollfd in{caller.Fd, POLLIN, 0};
  if (poll(&in, 1, EnterTailMs) <= 0) return;
  char next = 0;
  if (recv(caller.Fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) != 1) return;
  if (next == '\n' || next == '\0') (void)!recv(caller.Fd, &next, 1, MSG_DONTWAIT);
}

// Reads a byte at a time, so nothing after the name is taken from the door.
void ReadPrompt(Server& server, Caller& caller) {
  while (!caller.Typing.Done && !caller.Gone) {
    char byte = 0;
    const ssize_t n = recv(caller.Fd, &byte, 1, MSG_DONTWAIT);
    if (n == 1) {
      TakeByte(server, caller, byte);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      caller.Gone = true;
    } else if (errno != EINTR) {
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
bool MakeNodeDirectory(const Server& server, Caller& caller) {
  std::vector<int> busy = BusyNodes(server);
  for (;;) {
    const int node = server.Board->FreeNode(busy);
    const std::string directory = server.Board->NodeDirectory(node);
    if (mkdir(directory.c_str(), 0700) == 0) {
      caller.Call.Node = node;
      caller.Directory = directory;
      return true;
    }
    if (errno != EEXIST) return false;
    busy.push_back(node);
  }
}

bool WriteDropFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

void RemoveNodeDirectory(Caller& caller) {
  if (caller.Directory.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(caller.Directory, ignored);
  caller.Directory.clear();
}

// In the child: the door gets a session of its own (no terminal of the
// server's, none of its interrupt keys), the socket without close-on-exec,
// nothing on standard input or output, and the signals as a fresh process has
// them.
[[noreturn]] void RunDoor(int socket, char* const argv[]) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  fcntl(socket, F_SETFD, 0);
  execv("/proc/self/exe", argv);
  _exit(127);
}

bool StartDoor(Server& server, Caller& caller) {
  caller.Call.Name = caller.Typing.Text;
  caller.Call.Socket = caller.Fd;
  if (!MakeNodeDirectory(server, caller)) return false;
  const std::string dropFile = caller.Directory + "/" + server.Board->DropFileName;
  if (!WriteDropFile(dropFile, server.Board->DropFile(caller.Call))) return false;
  std::string name = "torvanix";
  std::string path = dropFile;
  char* const argv[] = {name.data(), path.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) RunDoor(caller.Fd, argv);
  if (pid < 0) return false;
  caller.Call.Pid = pid;
  return true;
}

// A caller who gave his name goes to the door; one who hung up, or whose
// door cannot start, is let go.
void AfterPrompt(Server& server, std::unique_ptr<Caller>& slot) {
  Caller& caller = *slot;
  if (!caller.Typing.Done || caller.Gone || !FlushAll(caller)) {
    Say(server, {ServeEvent::HungUpAtPrompt, 0, &caller.Call, ""});
  } else if (StartDoor(server, caller)) {
    telnet_free(caller.Telnet);
    caller.Telnet = nullptr;
    Say(server, {ServeEvent::Began, 0, &caller.Call, ""});
    server.InDoor.push_back(std::move(slot));
    return;
  } else {
    Say(server, {ServeEvent::CannotBegin, 0, &caller.Call, std::strerror(errno)});
    RemoveNodeDirectory(caller);
  }
  Hang(caller);
  slot.reset();
}

std::string HowItEnded(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// A door that ended: its node directory removed, its socket closed.
void Ended(Server& server, std::unique_ptr<Caller>& slot, int status) {
  RemoveNodeDirectory(*slot);
  Hang(*slot);
  Say(server, {ServeEvent::Ended, 0, &slot->Call, HowItEnded(status)});
  slot.reset();
}

void Reap(Server& server) {
  int status = 0;
  for (pid_t pid = waitpid(-1, &status, WNOHANG); pid > 0; pid = waitpid(-1, &status, WNOHANG)) {
    for (auto& slot : server.InDoor) {
      if (slot != nullptr && slot->Call.Pid == pid) Ended(server, slot, status);
    }
  }
  std::erase(server.InDoor, nullptr);
}

// True when a stop signal came; children that ended are reaped either way.
bool TakeSignals(Server& server) {
  bool stop = false;
  signalfd_siginfo info{};
  while (read(server.Signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) stop = true;
  }
  Reap(server);
  return stop;
}

int OpenSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : StopSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The listening socket on the loopback address alone; its port, or -1.
int OpenListener(Server& server, int port) {
  server.Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server.Listen < 0) return -1;
  const int on = 1;
  setsockopt(server.Listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, Loopback, &address.sin_addr);
  socklen_t length = sizeof address;
  if (bind(server.Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(server.Listen, Backlog) != 0 ||
      getsockname(server.Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

std::vector<pollfd> PollSet(const Server& server) {
  std::vector<pollfd> set{{server.Signals, POLLIN, 0}, {server.Listen, POLLIN, 0}};
  for (const auto& caller : server.AtPrompt) {
    const short events = static_cast<short>(POLLIN | (caller->Out.empty() ? 0 : POLLOUT));
    set.push_back({caller->Fd, events, 0});
  }
  return set;
}

// One pass: new callers answered, typing taken, callers moved on.
void Pass(Server& server) {
  std::vector<pollfd> set = PollSet(server);
  if (poll(set.data(), set.size(), -1) < 0) return;
  if (set[0].revents != 0 && TakeSignals(server)) server.Stopping = true;
  if (server.Stopping) return;
  for (size_t i = 2; i < set.size(); ++i) {
    if (set[i].revents == 0) continue;
    ReadPrompt(server, *server.AtPrompt[i - 2]);
  }
  for (auto& slot : server.AtPrompt) {
    if (slot->Typing.Done || slot->Gone) AfterPrompt(server, slot);
  }
  std::erase(server.AtPrompt, nullptr);
  if (set[1].revents != 0) Answer(server);
}

// Callers at the prompt are let go; the doors are hung up as a board hangs
// up, each saves its caller, and the server waits for them a while.
void Stop(Server& server) {
  Say(server, {ServeEvent::Stopping, 0, nullptr, std::to_string(server.InDoor.size())});
  close(server.Listen);
  for (auto& caller : server.AtPrompt) Hang(*caller);
  server.AtPrompt.clear();
  for (auto& caller : server.InDoor) kill(static_cast<pid_t>(caller->Call.Pid), SIGHUP);
  const auto end = SteadyClock::now() + StopGrace;
  while (!server.InDoor.empty() && SteadyClock::now() < end) {
    pollfd in{server.Signals, POLLIN, 0};
    poll(&in, 1, 100);
    TakeSignals(server);
  }
  for (auto& slot : server.InDoor) {
    const pid_t pid = static_cast<pid_t>(slot->Call.Pid);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    Ended(server, slot, status);
  }
  server.InDoor.clear();
}

}  // namespace

int ServeCalls(int port, const ServeBoard& board) {
  Server server;
  server.Board = &board;
  server.Signals = OpenSignals();
  const int bound = OpenListener(server, port);
  if (server.Signals < 0 || bound < 0) {
    Say(server, {ServeEvent::CannotListen, port, nullptr, std::strerror(errno)});
    return 1;
  }
  Say(server, {ServeEvent::Listening, bound, nullptr, ""});
  while (!server.Stopping) Pass(server);
  Stop(server);
  return 0;
}

}  // namespace torvanix
