// `torvanix SERVE --web` of the real binary, met by a client of the test's
// own that speaks HTTP and the WebSocket protocol byte by byte (no browser):
// the page's files and nothing else, a WebSocket only at its path and from
// the page's own origin (or one the sysop allowed), a caller's frames split
// at every byte or joined in one send making the same call, a WebSocket
// closed mid-spin keeping the dollars, and floods dropped at the prompt and
// held back (not buffered) in the door. The caller's screen is rendered by
// libvterm as a UTF-8 terminal, which answers the door's cursor report
// through the WebSocket as a browser's terminal does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/call_records.h"
#include "tests/e2e/caller_terminal.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/web_client.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string WebListeningLine = "Torvanix answers web calls on 127.0.0.1:";
const std::string NamePrompt = "Your name: ";
const std::string MenuPrompt = "Choice -=>";
const std::string AllowedOrigin = "https://bbs.example.org";
const std::string PageRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// The page's files as the test's page directory holds them.
const std::pair<std::string, std::string> PageFiles[] = {
    {"index.html", "<!doctype html><title>Torvanix</title>\n"},
    {"torvanix.js", "// the page's script\n"},
    {"torvanix.css", "body { margin: 0 }\n"},
    {"xterm.js", "// the terminal\n"},
    {"xterm.css", ".xterm { }\n"}};

// A web caller: the socket to the server, the frames it got decoded into a
// UTF-8 terminal, and the terminal's answers (which it writes to a socket
// pair of its own) sent back as frames.
struct WebCaller {
  int Fd = -1;
  int Answers = -1;  // the test's end of the terminal's pair
  CallerTerminal Term{CallerReads::Utf8};
  std::string Raw;     // bytes from the server not yet decoded
  std::string Header;  // the server's answer to the upgrade
  bool Upgraded = false;
  bool Closed = false;      // the connection ended
  bool CloseFrame = false;  // the server sent a close frame
  ~WebCaller() {
    if (Fd >= 0) close(Fd);
    if (Answers >= 0) close(Answers);
  }
  bool Open(int port) {
    Fd = ConnectTo(port);
    int pair[2];
    if (Fd < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    Term.Fd = pair[0];
    Answers = pair[1];
    return true;
  }
  void Send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  // Each byte its own send, the server given the time to read it alone.
  void SendByteByByte(const std::string& bytes) {
    for (const char c : bytes) {
      Send(std::string(1, c));
      Pump(1);
    }
  }
  void Type(const std::string& keys) { Send(ClientFrame(Binary, keys)); }
  // Takes what came within the time; false once the connection ended.
  bool Pump(int milliseconds) {
    pollfd in[2] = {{Fd, POLLIN, 0}, {Answers, POLLIN, 0}};
    if (Closed || poll(in, 2, milliseconds) <= 0) return !Closed;
    char chunk[65536];
    if (in[1].revents & POLLIN) {
      const ssize_t n = read(Answers, chunk, sizeof chunk);
      if (n > 0) Type(std::string(chunk, static_cast<size_t>(n)));
    }
    if (in[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(Fd, chunk, sizeof chunk, 0);
      if (n <= 0) Closed = true;
      if (n > 0) Raw.append(chunk, static_cast<size_t>(n));
      Decode();
    }
    return !Closed;
  }
  void Decode() {
    if (!Upgraded) {
      const size_t end = Raw.find("\r\n\r\n");
      if (end == std::string::npos) return;
      Header = Raw.substr(0, end);
      Raw.erase(0, end + 4);
      Upgraded = Header.rfind("HTTP/1.1 101", 0) == 0;
      if (!Upgraded) return;
    }
    while (TakeFrame()) {
    }
  }
  bool TakeFrame() {
    uint8_t opcode = 0;
    std::string payload;
    if (!TakeServerFrame(Raw, opcode, payload)) return false;
    if (opcode == Binary || opcode == 0x1 || opcode == Continuation)
      Term.Feed(payload.data(), payload.size());
    if (opcode == Ping) Send(ClientFrame(Pong, payload));
    if (opcode == Close) CloseFrame = true;
    return true;
  }
  std::string Screen() const {
    std::string text;
    for (int row = 1; row <= CallerRows; ++row) text += Term.Row(row) + "\n";
    return text;
  }
};

// One HTTP exchange on a connection of its own: the whole answer, up to the
// server's close or the time given.
std::string Fetch(int port, const std::string& request, std::chrono::milliseconds time = 3s) {
  const int fd = ConnectTo(port);
  if (fd < 0) return "";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  const auto end = SteadyClock::now() + time;
  char chunk[8192];
  for (pollfd in{fd, POLLIN, 0}; SteadyClock::now() < end; in.revents = 0) {
    if (poll(&in, 1, 50) <= 0) {
      // A whole answer with its length is read to its end: stop there.
      const size_t head = answer.find("\r\n\r\n");
      const size_t length = answer.find("content-length: ");
      if (head != std::string::npos && length != std::string::npos &&
          answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
        break;
      continue;
    }
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string Get(int port, const std::string& path) {
  return Fetch(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string BodyOf(const std::string& answer) {
  const size_t head = answer.find("\r\n\r\n");
  return head == std::string::npos ? "" : answer.substr(head + 4);
}

long ResidentKiB(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PtyOptions options;
    options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg",
                           std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS"};
    // The server reads TORVANIX.cfg at its start: the web keys are added to
    // the sample before it runs.
    const std::filesystem::path page =
        std::filesystem::temp_directory_path() / ("torvanix-web-page-" + std::to_string(getpid()));
    std::filesystem::create_directories(page);
    for (const auto& [name, body] : PageFiles) std::ofstream(page / name) << body;
    PageDirectory = page;
    options.Binary = "/bin/sh";
    options.Arguments = {"-c",
                         "printf 'CHARSET = AUTO\\r\\n"
                         "SERVEWEBPAGE = " +
                             page.string() + "\\r\\nSERVEORIGIN = " + AllowedOrigin +
                             "\\r\\n' >> TORVANIX.cfg && exec " + TORVANIX_BINARY +
                             " SERVE 0 --web 0"};
    std::string error;
    ASSERT_TRUE(PtyStart(Server, options, error)) << error;
    ASSERT_TRUE(PtyWaitForText(Server, WebListeningLine)) << PtyScreenDump(Server);
    const std::string rows = PtyScreenDump(Server);
    Port = std::stoi(rows.substr(rows.find(WebListeningLine) + WebListeningLine.size()));
  }
  void TearDown() override {
    if (Server.Pid > 0 && !Server.Exited) kill(Server.Pid, SIGTERM);
    EXPECT_TRUE(PtyWaitForExit(Server, 20s)) << PtyScreenDump(Server);
    // A sanitizer's report in the server or a door shows as its exit code.
    EXPECT_EQ(PtyExitCode(Server), 0) << PtyScreenDump(Server);
    EXPECT_EQ(PtyScreenDump(Server).find("exit code 6"), std::string::npos)
        << PtyScreenDump(Server);
    Callers.clear();
    PtyStop(Server);
    std::filesystem::remove_all(PageDirectory);
  }
  std::filesystem::path Door() const { return Server.Directory; }
  std::string Own() const { return "http://127.0.0.1:" + std::to_string(Port); }

  bool Until(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
      if (SteadyClock::now() >= end) return false;
      for (auto& caller : Callers) caller->Pump(2);
      PtyPumpFor(Server, 2ms);
    }
    return true;
  }
  bool ServerSays(const std::string& text) {
    return Until([&] { return PtyScreenDump(Server).find(text) != std::string::npos; });
  }
  bool Sees(WebCaller& caller, const std::string& text) {
    return Until([&] { return caller.Term.Shows(text); });
  }
  WebCaller& Connect() {
    WebCaller& caller = *Callers.emplace_back(std::make_unique<WebCaller>());
    EXPECT_TRUE(caller.Open(Port));
    return caller;
  }
  WebCaller& Call(const std::string& origin = "") {
    WebCaller& caller = Connect();
    caller.Send(Upgrade(Port, "/call", origin));
    EXPECT_TRUE(Until([&] { return caller.Upgraded || caller.Closed; })) << caller.Header;
    return caller;
  }
  // Sends bytes on a connection of the test's own, then reads what comes
  // until text came or the server closed it.
  std::string Exchange(int fd, const std::string& bytes, const std::string& text) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    Until([&] {
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) got.append(chunk, static_cast<size_t>(n));
      return got.find(text) != std::string::npos || n == 0;
    });
    return got;
  }
  void WaitStill(WebCaller& caller) {
    std::string last;
    auto since = SteadyClock::now();
    Until([&] {
      const std::string now = caller.Screen();
      if (now != last) {
        last = now;
        since = SteadyClock::now();
      }
      return SteadyClock::now() - since >= 400ms;
    });
  }
  void ToTheMenu(WebCaller& caller) {
    const auto end = SteadyClock::now() + 30s;
    while (!caller.Term.Shows(MenuPrompt) && SteadyClock::now() < end) {
      WaitStill(caller);
      if (!caller.Term.Shows(MenuPrompt)) caller.Type(" ");
    }
    ASSERT_TRUE(caller.Term.Shows(MenuPrompt)) << caller.Screen();
  }

  PtyTerminal Server;
  std::filesystem::path PageDirectory;
  std::vector<std::unique_ptr<WebCaller>> Callers;
  int Port = 0;
};

TEST_F(WebTest, ThePageIsServedAndNothingElse) {
  for (const auto& [name, body] : PageFiles) {
    const std::string answer = Get(Port, name == "index.html" ? "/" : "/" + name);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << name << "\n" << answer;
    EXPECT_EQ(BodyOf(answer), body) << name;
    EXPECT_NE(answer.find("content-security-policy: default-src 'self'"), std::string::npos)
        << answer;
  }
  struct Case {
    std::string Request;
    const char* Status;  // the answer's start; empty: closed with none
  };
  const Case refused[] = {
      {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /TORVANIX.cfg HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /../TORVANIX.cfg HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 40"},
      {"GET /xterm.js/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 405"},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(8192, 'a') + "\r\n\r\n", ""},
  };
  for (const Case& c : refused) {
    const std::string answer = Fetch(Port, c.Request);
    EXPECT_EQ(answer.rfind(c.Status, 0), 0u) << c.Request.substr(0, 40) << "\n" << answer;
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << c.Request.substr(0, 40);
  }
}

// Page connections past the calls one address may have are closed at once,
// before they send a byte.
TEST_F(WebTest, PageConnectionsFromOneAddressAreCapped) {
  std::vector<int> open;
  for (int i = 0; i < 10; ++i) open.push_back(ConnectTo(Port));
  const int extra = ConnectTo(Port);
  pollfd in{extra, POLLIN, 0};
  char byte;
  EXPECT_EQ(poll(&in, 1, 5000), 1);
  EXPECT_EQ(recv(extra, &byte, 1, 0), 0);
  close(extra);
  // The first are still served.
  send(open[0], "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27, MSG_NOSIGNAL);
  pollfd first{open[0], POLLIN, 0};
  EXPECT_EQ(poll(&first, 1, 5000), 1);
  for (const int fd : open) close(fd);
}

TEST_F(WebTest, AWebSocketIsTakenOnlyAtItsPathFromThePagesOwnOrigin) {
  struct Case {
    std::string Path, Origin;
    bool Taken;
  };
  const Case cases[] = {{"/call", Own(), true},
                        {"/call", "", true},  // no page at all: a client that is no browser
                        {"/call", "HTTP://127.0.0.1:" + std::to_string(Port), true},
                        {"/call", "https://127.0.0.1:" + std::to_string(Port), true},
                        {"/call", AllowedOrigin, true},
                        {"/call", "http://evil.example", false},
                        {"/call", Own() + ".evil.example", false},
                        {"/call", "null", false},
                        {"/other", Own(), false},
                        {"/", Own(), false}};
  for (const Case& c : cases) {
    WebCaller& caller = Connect();
    caller.Send(Upgrade(Port, c.Path, c.Origin));
    ASSERT_TRUE(Until([&] { return caller.Upgraded || caller.Closed || !caller.Header.empty(); }))
        << c.Path << " " << c.Origin;
    EXPECT_EQ(caller.Upgraded, c.Taken) << c.Path << " " << c.Origin << "\n" << caller.Header;
    if (c.Taken) {
      EXPECT_TRUE(Sees(caller, NamePrompt)) << caller.Screen();
    }
    Callers.clear();
  }
}

// The same call whether the client's bytes come one at a time or many
// frames in one send, and whether a message comes whole or in fragments.
TEST_F(WebTest, FramesSplitAtEveryByteOrJoinedMakeTheSameCall) {
  struct Case {
    const char* Name;
    bool ByteByByte;
    bool Fragmented;
  };
  const Case cases[] = {{"Ann Lee", true, false}, {"Bob Ray", false, true}};
  for (const Case& c : cases) {
    WebCaller& caller = Connect();
    std::string frames;
    const std::string name = std::string(c.Name) + "\r";
    for (size_t i = 0; i < name.size(); ++i) {
      const bool last = i + 1 == name.size();
      const uint8_t opcode = c.Fragmented && i > 0 ? Continuation : Binary;
      frames += ClientFrame(opcode, name.substr(i, 1), !c.Fragmented || last);
      if (c.Fragmented && i == 2) frames += ClientFrame(Ping, "hi");  // between fragments
    }
    const std::string bytes = Upgrade(Port, "/call", Own()) + frames;
    if (c.ByteByByte) {
      caller.SendByteByByte(bytes);
    } else {
      caller.Send(bytes);
    }
    ASSERT_TRUE(ServerSays(std::string("Node 1: ") + c.Name + " is in the door"))
        << PtyScreenDump(Server) << caller.Screen();
    // The door asked the terminal and took it for UTF-8: the title's box is
    // drawn, and no CP437 byte came as itself.
    ToTheMenu(caller);
    EXPECT_NE(caller.Term.Received.find("\xe2\x94"), std::string::npos);
    Callers.clear();
    ASSERT_TRUE(ServerSays(std::string("Node 1: ") + c.Name + " has left the door"))
        << PtyScreenDump(Server);
  }
}

TEST_F(WebTest, AWebSocketClosedMidSpinKeepsTheDollars) {
  WebCaller& caller = Call(Own());
  ASSERT_TRUE(Sees(caller, NamePrompt)) << caller.Screen();
  caller.Type("Ann Lee\r");
  ToTheMenu(caller);
  caller.Type("B");
  ASSERT_TRUE(Sees(caller, "Select Machine To Use")) << caller.Screen();
  caller.Type("1");
  ASSERT_TRUE(Sees(caller, "Of Coins To Insert")) << caller.Screen();
  WaitStill(caller);
  const std::string before = caller.Screen();
  const long left = CoinsLeft(before);
  ASSERT_GT(left, 0) << before;
  caller.Type("1");
  ASSERT_TRUE(Until([&] { return caller.Screen() != before; })) << before;
  // The browser's tab is closed: a close frame, and the connection gone.
  caller.Send(ClientFrame(Close, std::string("\x03\xe9", 2)));
  Callers.clear();
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee has left the door")) << PtyScreenDump(Server);
  EXPECT_NE(ReadAll(Door() / "TORVANIX.ERR").find("Ann Lee Dropped Carrier"), std::string::npos);
  std::string date;
  const long dollars = StoredDollars(ReadAll(Door() / "TORVANIX.PLY"), "Ann Lee", date);
  EXPECT_EQ(date, Today());
  const long pay = dollars - (left - 1);
  EXPECT_EQ(std::count(std::begin(OneLinePays), std::end(OneLinePays), pay), 1)
      << "saved " << dollars << " after " << left << " shown";
}

// Before his name a caller may send 16 KiB; after it the door reads what it
// reads, and the front stops reading the WebSocket while the door's side is
// full instead of keeping what comes.
TEST_F(WebTest, AFloodIsDroppedAtThePromptAndHeldBackInTheDoor) {
  WebCaller& early = Call(Own());
  ASSERT_TRUE(Sees(early, NamePrompt)) << early.Screen();
  for (int i = 0; i < 20; ++i) early.Type(std::string(1024, 'a'));
  EXPECT_TRUE(ServerSays("was let go at the name prompt: he sent too much."))
      << PtyScreenDump(Server);
  EXPECT_TRUE(Until([&] { return early.Closed; })) << early.Screen();
  EXPECT_TRUE(early.CloseFrame);
  Callers.clear();

  WebCaller& caller = Call(Own());
  ASSERT_TRUE(Sees(caller, NamePrompt)) << caller.Screen();
  caller.Type("Cy Dee\r");
  ASSERT_TRUE(ServerSays("Node 1: Cy Dee is in the door")) << PtyScreenDump(Server);
  const long pid = Server.Pid;
  const long before = ResidentKiB(pid);
  // One frame that says it is 64 MiB long, sent for as long as the server
  // takes it (the door stops reading its keys while it draws the title).
  fcntl(caller.Fd, F_SETFL, fcntl(caller.Fd, F_GETFL) | O_NONBLOCK);
  caller.Send(FrameStart(Binary, 64u << 20));
  const std::string chunk(65536, 'x');
  size_t sent = 0;
  auto stalledSince = SteadyClock::now();
  while (SteadyClock::now() - stalledSince < 2s && sent < (64u << 20)) {
    const ssize_t n = send(caller.Fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      stalledSince = SteadyClock::now();
    }
    PtyPumpFor(Server, 1ms);
  }
  const long after = ResidentKiB(pid);
  EXPECT_LT(sent, 64u << 20) << "the server read all of it";
  EXPECT_LT(after - before, 8 * 1024) << "resident " << before << " KiB, then " << after;
  Callers.clear();
  EXPECT_TRUE(ServerSays("Node 1: Cy Dee has left the door")) << PtyScreenDump(Server);
}

long DescriptorsOf(long pid) {
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd");
  return std::distance(begin(fds), end(fds));
}

// A caller storming Enters who reads nothing is let go at the prompt while
// the front may still hold a reply of the prompt's for him, unsent (his
// window is full): his WebSocket ends all the same, and nothing of the call
// is kept.
TEST_F(WebTest, AWebSocketLetGoWhileItHeldTheDoorsBytesIsClosed) {
  const long before = DescriptorsOf(Server.Pid);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 2048;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(Port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  const std::string upgrade = Upgrade(Port, "/call", Own());
  send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
  // The upgrade's answer is read, as a client must before its first frame;
  // from then on nothing is.
  std::string answer;
  ASSERT_TRUE(Until([&] {
    char chunk[1024];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) answer.append(chunk, static_cast<size_t>(n));
    return answer.find("\r\n\r\n") != std::string::npos;
  })) << answer;
  std::string owed;
  const std::string enters = ClientFrame(Binary, std::string(1024, '\r'));
  // Frames go whole: what a send left is sent before the next.
  const auto storm = [&] {
    if (owed.empty()) owed = enters;
    const ssize_t n = send(fd, owed.data(), owed.size(), MSG_NOSIGNAL);
    if (n > 0) owed.erase(0, static_cast<size_t>(n));
    return PtyScreenDump(Server).find("he stopped reading") != std::string::npos;
  };
  ASSERT_TRUE(Until(storm)) << PtyScreenDump(Server);
  EXPECT_TRUE(Until([&] { return DescriptorsOf(Server.Pid) <= before; }))
      << DescriptorsOf(Server.Pid) << " descriptors, " << before << " before the call";
  close(fd);
}

// A connection from a loopback address of its own (127.0.0.n), so that
// each address's caps are met by callers of its own.
int ConnectFrom(int port, const std::string& source) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Every call the server takes (SERVECALLS = 100, ten from each of ten
// addresses) at the prompt, and as many page connections besides: the web
// front has room for all of them at once, and serves them.
TEST_F(WebTest, EveryCallAndPageConnectionTheCapsAllowAreServedAtOnce) {
  std::vector<int> calls, pages;
  for (int from = 1; from <= 10; ++from) {
    for (int i = 0; i < 10; ++i) {
      calls.push_back(ConnectFrom(Port, "127.0.0." + std::to_string(from)));
      ASSERT_NE(Exchange(calls.back(), Upgrade(Port, "/call", Own()), NamePrompt).find(NamePrompt),
                std::string::npos)
          << "call " << calls.size() << PtyScreenDump(Server);
    }
  }
  for (int from = 1; from <= 10; ++from) {
    for (int i = 0; i < 10; ++i)
      pages.push_back(ConnectFrom(Port, "127.0.0." + std::to_string(from)));
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string answer = Exchange(pages[i], PageRequest, "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << "page connection " << i + 1;
  }
  for (const int fd : calls) close(fd);
  for (const int fd : pages) close(fd);
}

// A WebSocket closed on a protocol error waits a while for the caller's
// close frame, counted by none of the loop's caps (its call has ended):
// one address can fill the web front's table with them. Past the table a
// connection is refused at once (a page asked for while a call is open
// included), and once they have gone a caller is greeted again.
TEST_F(WebTest, WebSocketsStillClosingPastTheTableAreRefusedAndTheServerGoesOn) {
  std::vector<int> closing;
  for (int refused = 0; refused < 3 && closing.size() < 2000;) {
    const int fd = ConnectTo(Port);
    const std::string got = Exchange(fd, Upgrade(Port, "/call", Own()), NamePrompt);
    if (got.empty()) ++refused;
    if (got.find(NamePrompt) == std::string::npos) {
      close(fd);
      continue;
    }
    const int page = ConnectTo(Port);
    Exchange(page, PageRequest, "\r\n\r\n");
    close(page);
    const std::string reserved = ClientFrame(0x3, "abc");
    send(fd, reserved.data(), reserved.size(), MSG_NOSIGNAL);
    closing.push_back(fd);
  }
  for (const int fd : closing) close(fd);
  WebCaller& caller = Call(Own());
  EXPECT_TRUE(Sees(caller, NamePrompt)) << closing.size() << " closing\n" << caller.Header;
}

// Stopped, the server hangs up its web callers' doors as it does the
// others', and each WebSocket is closed with a close frame.
TEST_F(WebTest, StoppingTheServerClosesTheWebSocketAfterTheDoor) {
  WebCaller& caller = Call(Own());
  ASSERT_TRUE(Sees(caller, NamePrompt)) << caller.Screen();
  caller.Type("Di Fox\r");
  ToTheMenu(caller);
  kill(Server.Pid, SIGTERM);
  EXPECT_TRUE(ServerSays("Node 1: Di Fox has left the door (exit code 0)."))
      << PtyScreenDump(Server);
  EXPECT_TRUE(Until([&] { return caller.Closed; })) << caller.Screen();
  EXPECT_TRUE(caller.CloseFrame);
  EXPECT_TRUE(PtyWaitForExit(Server)) << PtyScreenDump(Server);
  EXPECT_EQ(PtyExitCode(Server), 0);
  EXPECT_NE(ReadAll(Door() / "TORVANIX.ERR").find("Di Fox Dropped Carrier"), std::string::npos);
}

}  // namespace
}  // namespace torvanix::test
