// The web front through libwebsockets: one context serviced by its own
// thread, the listening sockets and each call's end of its socket pair
// adopted into that context as raw descriptors, so that every wait is the
// library's one poll. A page connection is counted, and past its caps closed
// at once; a WebSocket is checked for its path and Origin before it is
// taken; a call's bytes are relayed with no more held than one read each
// way (the WebSocket stops being read while the door's side is full, the
// door's side while the WebSocket cannot send).
#include "drivers/websocket.h"

#include <errno.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "drivers/sockets.h"

namespace torvanix {

namespace {

// Read from a door at a time, and the most held for it unsent.
constexpr size_t RelayChunk = 4096;
constexpr size_t ToDoorCap = 65536;
// Once the door's side is gone, the time its caller has to take what is
// held for him before his WebSocket is dropped (seconds).
constexpr int DrainSeconds = 5;
// A page connection's header and its time limits (seconds).
constexpr unsigned short HeaderCap = 4096;
constexpr unsigned HttpSeconds = 20;
constexpr int KeepAliveSeconds = 10;
// With no descriptor left, the listening sockets rest this long.
constexpr lws_usec_t StarvedRestUs = 250000;
constexpr size_t AddressCap = 128;
// The library's table of descriptors: besides two places for each page
// connection and each call the caps allow, room for calls still closing
// (the loop no longer counts them) and for the library's own descriptor and
// the one place it keeps free.
constexpr size_t ClosingPlaces = 64;
constexpr size_t LibraryPlaces = 2;
// Sent with every file: nothing is loaded from anywhere but the page's own
// origin, and the page is never framed by another.
const std::string Policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

enum class Role { Listener, Page, Relay };

// What the front keeps of each descriptor it adopted (the library's opaque
// pointer).
struct Session;
struct Adopted {
  Role Kind = Role::Page;
  std::string Address;      // a page connection's caller
  bool Counted = false;     // counted among the page connections
  Session* Call = nullptr;  // a relay's call, until its WebSocket closes
};

// A connection's own state, in the library's per-session space (zeroed, and
// freed without a destructor, hence plain pointers): the file being sent,
// or the relay of a call.
struct Session {
  lws* Socket;  // the WebSocket itself
  const WebFile* File;
  size_t Sent;
  lws* Relay;  // the call's end of its pair, adopted
  int RelayFd;
  std::string* ToDoor;      // bytes the pair has not taken yet
  unsigned char* ToCaller;  // LWS_PRE bytes, then a read from the door
  size_t ToCallerLength;
  bool DoorGone;
};

}  // namespace

struct WebRun {
  WebSettings Settings;
  lws_context* Context = nullptr;
  lws_vhost* Host = nullptr;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Stopped{false};
  int Calls = 0;     // WebSockets open
  int Channel = -1;  // the thread's end
  int Connections = 0;
  std::map<std::string, int> PerAddress;
  size_t Places = 0;  // the library's table of descriptors
};

namespace {

WebRun& RunOf(lws* wsi) {
  return *static_cast<WebRun*>(lws_context_user(lws_get_context(wsi)));
}

Adopted* AdoptedOf(lws* wsi) {
  return static_cast<Adopted*>(lws_get_opaque_user_data(wsi));
}

std::string Header(lws* wsi, lws_token_indexes token, bool lower = true) {
  const int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > HeaderCap) return "";
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, text.data(), length + 1, token) < 0) return "";
  text.resize(static_cast<size_t>(length));
  if (lower)
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// ---- page connections: counted at the door, uncounted when they go or
// become a call.

void Uncount(WebRun& run, Adopted& adopted) {
  if (!adopted.Counted) return;
  adopted.Counted = false;
  --run.Connections;
  if (--run.PerAddress[adopted.Address] <= 0) run.PerAddress.erase(adopted.Address);
}

// A page connection may become a call, and a call holds its WebSocket and
// its pair's end: two places in the library's table each, so that the
// library is never asked for one it lacks, whatever is still closing.
bool TableRoom(const WebRun& run) {
  const size_t held = 2 * static_cast<size_t>(run.Connections + run.Calls + 1) +
                      run.Settings.Listeners.size() + LibraryPlaces;
  return held <= run.Places;
}

bool RoomFor(const WebRun& run, const std::string& address) {
  if (run.Connections >= run.Settings.MaxConnections || !TableRoom(run)) return false;
  const auto from = run.PerAddress.find(address);
  return from == run.PerAddress.end() || from->second < run.Settings.MaxPerAddress;
}

// A descriptor taken into the library's context, its record handed over
// only once the library holds it (a failure may or may not have destroyed
// what the library began, callback and all), and deleted when it does not.
lws* Adopt(WebRun& run, lws_adoption_type type, int fd, const char* protocol, lws* parent,
           Adopted* adopted) {
  lws_adopt_desc_t desc{};
  desc.vh = run.Host;
  desc.type = type;
  if (type & LWS_ADOPT_SOCKET)
    desc.fd.sockfd = fd;
  else
    desc.fd.filefd = fd;
  desc.vh_prot_name = protocol;
  desc.parent = parent;
  lws* wsi = lws_adopt_descriptor_vhost_via_info(&desc);
  if (wsi == nullptr) {
    delete adopted;
    return nullptr;
  }
  lws_set_opaque_user_data(wsi, adopted);
  return wsi;
}

void TakePageConnection(WebRun& run, int fd, const std::string& address) {
  if (!RoomFor(run, address)) {
    SocketClose(fd);
    return;
  }
  // On failure the library has closed the descriptor.
  if (Adopt(run, static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP), fd, "torvanix",
            nullptr, new Adopted{Role::Page, address, true}) == nullptr)
    return;
  ++run.Connections;
  ++run.PerAddress[address];
}

int Knock(lws* listener) {
  WebRun& run = RunOf(listener);
  for (int i = 0; i < 64; ++i) {
    std::string address;
    const int fd = SocketAcceptFrom(lws_get_socket_fd(listener), address);
    if (fd == SocketOutOfDescriptors) {
      lws_rx_flow_control(listener, 0);
      lws_set_timer_usecs(listener, StarvedRestUs);
      return 0;
    }
    if (fd < 0) return 0;
    TakePageConnection(run, fd, address);
  }
  return 0;
}

// ---- the page's files.

const WebFile* FileAt(const WebRun& run, const char* path) {
  for (const WebFile& file : run.Settings.Files) {
    if (file.Path == path) return &file;
  }
  return nullptr;
}

int Refuse(lws* wsi, unsigned status) {
  lws_return_http_status(wsi, status, nullptr);
  return -1;
}

int AddHeader(lws* wsi, const char* name, const std::string& value, unsigned char** p,
              unsigned char* end) {
  return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), p, end);
}

int BeginFile(lws* wsi, Session& session, const char* path) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
    return Refuse(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
  session.File = FileAt(RunOf(wsi), path);
  session.Sent = 0;
  if (session.File == nullptr) return Refuse(wsi, HTTP_STATUS_NOT_FOUND);
  unsigned char buffer[LWS_PRE + 1024];
  unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer - 1;
  if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, session.File->Type.c_str(),
                                  session.File->Body.size(), &p, end) ||
      AddHeader(wsi, "content-security-policy:", Policy, &p, end) ||
      AddHeader(wsi, "x-content-type-options:", "nosniff", &p, end) ||
      AddHeader(wsi, "referrer-policy:", "no-referrer", &p, end) ||
      AddHeader(wsi, "cache-control:", "no-cache", &p, end) ||
      lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  lws_callback_on_writable(wsi);
  return 0;
}

int SendFile(lws* wsi, Session& session) {
  if (session.File == nullptr) return 0;
  const std::string& body = session.File->Body;
  const size_t n = std::min(RelayChunk, body.size() - session.Sent);
  unsigned char buffer[LWS_PRE + RelayChunk];
  memcpy(buffer + LWS_PRE, body.data() + session.Sent, n);
  session.Sent += n;
  const bool last = session.Sent == body.size();
  if (lws_write(wsi, buffer + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) !=
      static_cast<int>(n))
    return -1;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  session.File = nullptr;
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// ---- a call: its WebSocket checked, its pair made and handed over, its
// bytes relayed.

// The WebSocket is at the call's path, and comes from the page's own
// origin (that of the host it asked for), from one the sysop allowed, or
// from no page at all (a client that is no browser names none).
bool Welcome(lws* wsi) {
  const WebRun& run = RunOf(wsi);
  if (Header(wsi, WSI_TOKEN_GET_URI, false) != run.Settings.CallPath) return false;
  const std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
  if (origin.empty() && lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN) <= 0) return true;
  const std::string host = Header(wsi, WSI_TOKEN_HOST);
  if (!host.empty() && (origin == "http://" + host || origin == "https://" + host)) return true;
  const auto& allowed = run.Settings.Origins;
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

// The far end goes to the loop with the caller's address; true when the
// loop has it.
bool HandOver(const WebRun& run, int fd, const std::string& address) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec text{const_cast<char*>(address.data()), address.size()};
  msghdr message{};
  message.msg_iov = &text;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return sendmsg(run.Channel, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

int BeginCall(lws* wsi, Session& session) {
  WebRun& run = RunOf(wsi);
  Adopted* adopted = AdoptedOf(wsi);
  if (adopted != nullptr) Uncount(run, *adopted);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const bool handed = HandOver(
      run, pair[1], adopted != nullptr && !adopted->Address.empty() ? adopted->Address : "?");
  close(pair[1]);
  session.Socket = wsi;
  ++run.Calls;
  session.ToDoor = new std::string;
  session.ToCaller = new unsigned char[LWS_PRE + RelayChunk];
  session.RelayFd = pair[0];
  session.Relay = handed ? Adopt(run, LWS_ADOPT_RAW_FILE_DESC, pair[0], "torvanix-relay", wsi,
                                 new Adopted{Role::Relay, "", false, &session})
                         : nullptr;
  if (!handed) close(pair[0]);
  return session.Relay == nullptr ? -1 : 0;
}

// The WebSocket closed: the door's side is hung up at once (the door sees
// its caller gone), and the relay forgets the call before it goes.
void EndCall(Session& session) {
  if (session.Relay != nullptr) {
    shutdown(session.RelayFd, SHUT_RDWR);
    AdoptedOf(session.Relay)->Call = nullptr;
    lws_set_timeout(session.Relay, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    session.Relay = nullptr;
  }
  delete session.ToDoor;
  delete[] session.ToCaller;
  session.ToDoor = nullptr;
  session.ToCaller = nullptr;
}

// The far end of a pair is closed.
bool HungUp(int fd) {
  pollfd end{fd, POLLRDHUP, 0};
  return poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLRDHUP)) != 0;
}

// The door's side is gone (its end read to the end, or hung up while it
// was not read): the relay forgets the call, and the WebSocket is closed
// once it has sent what it holds, or dropped if its caller takes none of it
// in DrainSeconds.
void DoorGone(lws* relay, Session& session) {
  AdoptedOf(relay)->Call = nullptr;
  session.Relay = nullptr;
  session.DoorGone = true;
  lws_set_timeout(session.Socket, PENDING_TIMEOUT_CLOSE_SEND, DrainSeconds);
  lws_callback_on_writable(session.Socket);
}

// What the pair takes now of the bytes held for the door.
void FlushToDoor(Session& session) {
  std::string& held = *session.ToDoor;
  while (!held.empty()) {
    const ssize_t n = write(session.RelayFd, held.data(), held.size());
    if (n <= 0) return;
    held.erase(0, static_cast<size_t>(n));
  }
}

int FromCaller(lws* wsi, Session& session, const void* in, size_t length) {
  if (session.ToDoor == nullptr || session.Relay == nullptr) return 0;
  session.ToDoor->append(static_cast<const char*>(in), length);
  if (session.ToDoor->size() > ToDoorCap) return -1;
  FlushToDoor(session);
  if (session.ToDoor->empty()) return 0;
  lws_rx_flow_control(wsi, 0);
  lws_callback_on_writable(session.Relay);
  return 0;
}

int ToCaller(lws* wsi, Session& session) {
  if (session.ToCallerLength > 0) {
    const size_t n = std::exchange(session.ToCallerLength, 0);
    if (lws_write(wsi, session.ToCaller + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n))
      return -1;
    if (session.Relay != nullptr) lws_rx_flow_control(session.Relay, 1);
  }
  if (session.Relay != nullptr || !session.DoorGone) return 0;
  lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
  return -1;
}

int CallCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
  auto* session = static_cast<Session*>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return BeginFile(wsi, *session, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return SendFile(wsi, *session);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      return Welcome(wsi) ? 0 : 1;
    case LWS_CALLBACK_ESTABLISHED:
      return BeginCall(wsi, *session);
    case LWS_CALLBACK_RECEIVE:
      return FromCaller(wsi, *session, in, length);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return ToCaller(wsi, *session);
    case LWS_CALLBACK_CLOSED:
      if (session->Socket != nullptr) --RunOf(wsi).Calls;
      EndCall(*session);
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      if (Adopted* adopted = AdoptedOf(wsi)) {
        Uncount(RunOf(wsi), *adopted);
        delete adopted;
        lws_set_opaque_user_data(wsi, nullptr);
      }
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, length);
  }
}

// The door's bytes: one read at a time, the pair left unread until the
// WebSocket has sent it.
int FromDoor(lws* relay, Session& session) {
  const ssize_t n = read(session.RelayFd, session.ToCaller + LWS_PRE, RelayChunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) {
    DoorGone(relay, session);
    return -1;
  }
  session.ToCallerLength = static_cast<size_t>(n);
  lws_rx_flow_control(relay, 0);
  lws_callback_on_writable(session.Socket);
  return 0;
}

int RelayCallback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
  Adopted* adopted = AdoptedOf(wsi);
  const bool listener = adopted != nullptr && adopted->Kind == Role::Listener;
  Session* session = adopted == nullptr ? nullptr : adopted->Call;
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
      if (listener) return Knock(wsi);
      return session == nullptr ? -1 : FromDoor(wsi, *session);
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      if (session == nullptr) return 0;
      FlushToDoor(*session);
      if (session->ToDoor->empty()) lws_rx_flow_control(session->Socket, 1);
      if (!session->ToDoor->empty()) lws_callback_on_writable(wsi);
      return 0;
    case LWS_CALLBACK_TIMER:
      if (listener) lws_rx_flow_control(wsi, 1);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      // Closed by the library on the door's side hanging up while the pair
      // was not read (the WebSocket had not yet sent the door's last
      // bytes), with no read to see the end; or closed with its WebSocket,
      // which is going too.
      if (session != nullptr && HungUp(session->RelayFd)) {
        DoorGone(wsi, *session);
      } else if (session != nullptr) {
        adopted->Call = nullptr;
        session->Relay = nullptr;
      }
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      delete adopted;
      lws_set_opaque_user_data(wsi, nullptr);
      return 0;
    default:
      return 0;
  }
}

const lws_protocols Protocols[] = {
    {"torvanix", CallCallback, sizeof(Session), RelayChunk, 0, nullptr, RelayChunk},
    {"torvanix-relay", RelayCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

// Once asked to stop, the thread serves on for at most StopDrain while
// calls are open: their doors have ended, and each WebSocket is closed
// with a close frame once it has sent what the door last said.
constexpr auto StopDrain = std::chrono::seconds(1);

void Serve(WebRun* run) {
  auto until = std::chrono::steady_clock::time_point::max();
  for (;;) {
    if (run->Stop.load() && until == std::chrono::steady_clock::time_point::max())
      until = std::chrono::steady_clock::now() + StopDrain;
    if (run->Stop.load() && (run->Calls == 0 || std::chrono::steady_clock::now() >= until)) break;
    if (lws_service(run->Context, 0) < 0) break;
  }
  run->Stopped.store(true);
}

lws_context* NewContext(WebRun& run) {
  lws_set_log_level(0, nullptr);
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = Protocols;
  info.user = &run;
  info.uid = -1;
  info.gid = -1;
  info.max_http_header_data = HeaderCap;
  info.timeout_secs = HttpSeconds;
  info.keepalive_timeout = KeepAliveSeconds;
  // Every page connection and every call the caps allow at once, two
  // places each (TableRoom); the library sizes its tables by this, not by
  // the process's limit.
  run.Places = 4 * static_cast<size_t>(run.Settings.MaxConnections) + ClosingPlaces +
               run.Settings.Listeners.size() + LibraryPlaces;
  info.fd_limit_per_thread = static_cast<unsigned>(run.Places);
  return lws_create_context(&info);
}

void CloseAll(const std::vector<int>& fds) {
  for (const int fd : fds) SocketClose(fd);
}

}  // namespace

bool WebStart(WebFront& front, WebSettings settings, std::string& why) {
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
    why = strerror(errno);
    CloseAll(settings.Listeners);
    return false;
  }
  auto* run = new WebRun;
  run->Settings = std::move(settings);
  run->Channel = channel[0];
  run->Context = NewContext(*run);
  run->Host = run->Context == nullptr ? nullptr : lws_get_vhost_by_name(run->Context, "default");
  bool adopted = run->Host != nullptr;
  for (const int fd : run->Settings.Listeners) {
    adopted = adopted && Adopt(*run, LWS_ADOPT_RAW_FILE_DESC, fd, "torvanix-relay", nullptr,
                               new Adopted{Role::Listener, "", false}) != nullptr;
  }
  if (!adopted) {
    why = "the web protocol cannot start";
    if (run->Context != nullptr) lws_context_destroy(run->Context);
    close(channel[0]);
    close(channel[1]);
    delete run;
    return false;
  }
  fcntl(channel[1], F_SETFL, fcntl(channel[1], F_GETFL) | O_NONBLOCK);
  front.Calls = channel[1];
  front.Run = run;
  run->Thread = std::thread(Serve, run);
  return true;
}

int WebTakeCall(const WebFront& front, std::string& address) {
  char text[AddressCap];
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec into{text, sizeof text};
  msghdr message{};
  message.msg_iov = &into;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(front.Calls, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  memcpy(&fd, CMSG_DATA(header), sizeof fd);
  address.assign(text, static_cast<size_t>(n));
  return fd;
}

void WebStop(WebFront& front) {
  WebRun* run = std::exchange(front.Run, nullptr);
  if (run == nullptr) return;
  run->Stop.store(true);
  // The thread is woken until it is done, so that its drain ends on time
  // whatever its connections do.
  while (!run->Stopped.load()) {
    lws_cancel_service(run->Context);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run->Thread.join();
  lws_context_destroy(run->Context);
  close(run->Channel);
  close(std::exchange(front.Calls, -1));
  delete run;
}

bool WebReadFile(const std::string& path, std::string& body, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = path + ": " + strerror(errno);
    return false;
  }
  body.clear();
  char chunk[16384];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    body.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace torvanix
