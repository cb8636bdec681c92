// The attack on `torvanix SERVE` (make attack): the real server binary, an
// optimised build, attacked on loopback as a hostile or clumsy caller would,
// bounded in count and time, by telnet, rlogin and the web port (page
// connections and WebSockets, framed by hand as any client could). A fresh
// server in a scratch directory for each attack; the figures (peak RSS from
// VmHWM, greeting latency, time to drop each misbehaving peer, CPU at the
// descriptor limit) printed as a Markdown table for docs/RELIABILITY.md.
// Exits 1 when a goal is missed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/web_client.h"

namespace {

using namespace torvanix::test;

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

const std::string Greeting = "Your name: ";
constexpr int Hostile = 200;
constexpr int Probes = 200;

struct Row {
  std::string Attack, What, Value, Goal;
  bool Met = true;
};
std::vector<Row> Rows;

void Figure(const std::string& attack, const std::string& what, const std::string& value,
            const std::string& goal = "", bool met = true) {
  Rows.push_back({attack, what, value, goal, met});
  std::fprintf(stderr, "attack: %s: %s: %s\n", attack.c_str(), what.c_str(), value.c_str());
}

std::string Fixed(double value, int places = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The web page's five files, small stand-ins: the front serves what it
// reads, and the attacks are on the front, not on the page.
constexpr const char* PageFiles[] = {"index.html", "torvanix.js", "torvanix.css", "xterm.js",
                                     "xterm.css"};

enum class Web { Off, On };

// A server in a directory of its own, with TORVANIX.cfg's server keys;
// with the web port, its page read from a stand-in directory of its own.
struct Server {
  std::string Directory;
  pid_t Pid = -1;
  int Port = 0;
  int RloginPort = 0;
  int WebPort = 0;

  bool Start(const std::string& keys, long descriptors = 0, Web web = Web::Off) {
    char pattern[] = "/tmp/torvanix-serve-attack-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    Directory = pattern;
    std::string page;
    if (web == Web::On) {
      std::filesystem::create_directory(Directory + "/page");
      for (const char* name : PageFiles) std::ofstream(Directory + "/page/" + name) << name << "\n";
      page = "SERVEWEBPAGE = " + Directory + "/page\r\n";
    }
    std::ofstream(Directory + "/TORVANIX.cfg")
        << ReadAll(TORVANIX_DATA_DIR "/TORVANIX.cfg") << keys << page;
    std::filesystem::copy_file(TORVANIX_DATA_DIR "/TORVANIX.INS", Directory + "/TORVANIX.INS");
    Pid = fork();
    if (Pid == 0) {
      if (chdir(Directory.c_str()) != 0) _exit(3);
      const int out = open("serve.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      if (descriptors > 0) {
        const rlimit limit{static_cast<rlim_t>(descriptors), static_cast<rlim_t>(descriptors)};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (web == Web::On) {
        execl(TORVANIX_BINARY, "torvanix", "SERVE", "0", "--rlogin", "0", "--web", "0", nullptr);
      } else {
        execl(TORVANIX_BINARY, "torvanix", "SERVE", "0", "--rlogin", "0", nullptr);
      }
      _exit(127);
    }
    for (int i = 0; i < 200 && (RloginPort == 0 || (web == Web::On && WebPort == 0)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Port = PortAfter("telnet calls on 127.0.0.1:");
      RloginPort = PortAfter("rlogin calls on 127.0.0.1:");
      WebPort = PortAfter("web calls on 127.0.0.1:");
    }
    return Port > 0 && (web == Web::Off || WebPort > 0);
  }
  bool Says(const std::string& text) const {
    return ReadAll(Directory + "/serve.out").find(text) != std::string::npos;
  }
  int PortAfter(const std::string& label) const {
    const std::string out = ReadAll(Directory + "/serve.out");
    const size_t at = out.find(label);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + label.size());
  }
  // The peak resident set so far, in KiB.
  long PeakKib() const {
    const std::string status = ReadAll("/proc/" + std::to_string(Pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
  }
  // User and system CPU so far, in seconds.
  double CpuSeconds() const {
    const std::string stat = ReadAll("/proc/" + std::to_string(Pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i)
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  void Stop() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    Pid = -1;
    std::error_code ignored;
    std::filesystem::remove_all(Directory, ignored);
  }
  ~Server() { Stop(); }
};

int Connect(int port, bool nonBlocking = false, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  const int done = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (done != 0 && !(nonBlocking && errno == EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until text came, the peer closed or the time passed; the bytes.
std::string ReadUntil(int fd, const std::string& text, double seconds) {
  std::string got;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (got.find(text) == std::string::npos && Clock::now() < end) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 10) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    if (n > 0) got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Milliseconds from connect to the greeting; -1 when none came in 5 s.
double GreetingMs(int port) {
  const auto start = Clock::now();
  const int fd = Connect(port);
  if (fd < 0) return -1;
  const bool greeted = ReadUntil(fd, Greeting, 5).find(Greeting) != std::string::npos;
  close(fd);
  return greeted ? Ms(Clock::now() - start).count() : -1;
}

// Probes new callers one after another, each timing its greeting: the
// times, and how many were never greeted.
std::vector<double> GreetingTimes(double (*greet)(int), int port, int& missed) {
  std::vector<double> times;
  for (int i = 0; i < Probes; ++i) {
    const double ms = greet(port);
    if (ms < 0) ++missed;
    if (ms >= 0) times.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return times;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// The peer has been dropped: the server's end of the connection or a reset
// came (seen without reading what the server sent).
bool Dropped(int fd) {
  pollfd hang{fd, POLLRDHUP, 0};
  return poll(&hang, 1, 0) > 0 && (hang.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Milliseconds from the first byte of a misbehaviour to the server's
// close; send is called until then (it may send nothing). -1 after 90 s.
template <typename Send>
double DropMs(int fd, Send send) {
  const auto start = Clock::now();
  while (Ms(Clock::now() - start).count() < 90000) {
    send(fd);
    pollfd hang{fd, POLLRDHUP, 0};
    if (poll(&hang, 1, 1) > 0 && (hang.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
      return Ms(Clock::now() - start).count();
  }
  return -1;
}

void SendSome(int fd, const std::string& bytes) {
  (void)!send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

const std::string Roomy = "SERVECALLS = 2000\r\nSERVEPERADDRESS = 2000\r\n";

std::string Mib(long kib) {
  return Fixed(static_cast<double>(kib) / 1024.0, 2);
}

long BaseKib = 0;

void Idle() {
  Server server;
  if (!server.Start(Roomy)) return Figure("idle", "server started", "no", "yes", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  BaseKib = server.PeakKib();
  Figure("idle", "peak RSS, no connection (MiB)", Mib(BaseKib), "< 16", BaseKib < 16 * 1024);
}

// The four hostile kinds, kept at their count by one thread: silent, an
// Enter now and then and nothing read, storming Enters without reading,
// storming a subnegotiation without end.
enum Kind { Silent, SlowEnters, EnterStorm, SubStorm };

struct Hostiles {
  int Port;
  std::vector<int> Fds;
  std::atomic<bool> Done{false};
  std::atomic<long> Reconnects{0};

  static Kind KindOf(size_t i) { return static_cast<Kind>(i % 4); }
  int Open(size_t i) {
    const int fd = Connect(Port, false, KindOf(i) == Silent ? 0 : 2048);
    if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
    if (fd >= 0 && KindOf(i) == SubStorm) SendSome(fd, "\xff\xfa\x18");
    return fd;
  }
  void Run() {
    for (size_t i = 0; i < Fds.size(); ++i) Fds[i] = Open(i);
    const std::string enters(1024, '\r');
    const std::string sub(1024, 'C');
    for (long round = 0; !Done; ++round) {
      for (size_t i = 0; i < Fds.size(); ++i) {
        if (Fds[i] < 0 || (KindOf(i) != Silent && Dropped(Fds[i]))) {
          if (Fds[i] >= 0) close(Fds[i]);
          Fds[i] = Open(i);
          ++Reconnects;
          continue;
        }
        if (KindOf(i) == SlowEnters && round % 25 == 0) SendSome(Fds[i], "\r");
        if (KindOf(i) == EnterStorm) SendSome(Fds[i], enters);
        if (KindOf(i) == SubStorm) SendSome(Fds[i], sub);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const int fd : Fds)
      if (fd >= 0) close(fd);
  }
};

void UnderHostiles() {
  Server server;
  if (!server.Start(Roomy + "SERVEPROMPT = 600\r\n"))
    return Figure("200 hostile", "server started", "no", "yes", false);
  Hostiles hostiles;
  hostiles.Port = server.Port;
  hostiles.Fds.assign(Hostile, -1);
  std::thread storm([&] { hostiles.Run(); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int missed = 0;
  const std::vector<double> times = GreetingTimes(GreetingMs, server.Port, missed);
  const long peak = server.PeakKib();
  hostiles.Done = true;
  storm.join();
  const double p99 = Percentile(times, 0.99);
  const std::string attack = "200 hostile open";
  Figure(attack, "greeting of a new caller, median (ms)", Fixed(Percentile(times, 0.5), 2));
  Figure(attack, "greeting of a new caller, 99th percentile (ms)", Fixed(p99, 2), "< 50",
         p99 >= 0 && p99 < 50);
  Figure(attack, "callers not greeted within 5 s", std::to_string(missed), "0", missed == 0);
  Figure(attack, "stormers dropped and reconnected", std::to_string(hostiles.Reconnects.load()));
  const double perConnection = static_cast<double>(peak - BaseKib) / Hostile;
  Figure(attack, "peak RSS (MiB)", Mib(peak), "< 16 + 200 x 64 KiB",
         peak < 16 * 1024 + Hostile * 64);
  Figure(attack, "peak RSS above idle, per connection (KiB)", Fixed(perConnection), "< 64",
         perConnection < 64);
}

void Burst() {
  Server server;
  if (!server.Start(Roomy)) return Figure("burst", "server started", "no", "yes", false);
  const auto start = Clock::now();
  std::vector<int> fds;
  for (int i = 0; i < Hostile; ++i) fds.push_back(Connect(server.Port, true));
  std::vector<std::string> got(fds.size());
  std::vector<double> times(fds.size(), -1);
  size_t greeted = 0;
  while (greeted < fds.size() && Ms(Clock::now() - start).count() < 10000) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (times[i] >= 0 || fds[i] < 0) continue;
      char chunk[1024];
      const ssize_t n = recv(fds[i], chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) got[i].append(chunk, static_cast<size_t>(n));
      if (got[i].find(Greeting) == std::string::npos) continue;
      times[i] = Ms(Clock::now() - start).count();
      ++greeted;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const long peak = server.PeakKib();
  for (const int fd : fds)
    if (fd >= 0) close(fd);
  const double worst = *std::max_element(times.begin(), times.end());
  const long late =
      std::count_if(times.begin(), times.end(), [](double t) { return t < 0 || t > 1000; });
  Figure("burst of 200", "callers greeted", std::to_string(greeted), "200", greeted == fds.size());
  Figure("burst of 200", "greeted later than 1 s", std::to_string(late), "0", late == 0);
  Figure("burst of 200", "last greeting (ms)", Fixed(worst), "< 1000", worst >= 0 && worst < 1000);
  Figure("burst of 200", "peak RSS, all 200 at the prompt (MiB)", Mib(peak), "< 16 + 200 x 64 KiB",
         peak < 16 * 1024 + Hostile * 64);
  const double perConnection = static_cast<double>(peak - BaseKib) / Hostile;
  Figure("burst of 200", "peak RSS above idle, per connection (KiB)", Fixed(perConnection), "< 64",
         perConnection < 64);
}

// One misbehaving peer at a time on a fresh server: the time the server
// takes to drop it and the server's peak.
struct Misbehaviour {
  const char* Name;
  bool Rlogin;
  int ReceiveBuffer;
  void (*Send)(int fd, bool& begun);
};

void SendMallory(int fd, bool& begun) {
  if (!begun) SendSome(fd, "\xff\xfa\x18" + std::string(16385, 'x') + "Mallory\r\n");
  begun = true;
}
void SendEnters(int fd, bool&) {
  SendSome(fd, std::string(4096, '\r'));
}
void SendEndlessSub(int fd, bool& begun) {
  if (!begun) SendSome(fd, "\xff\xfa\x18");
  begun = true;
  SendSome(fd, std::string(4096, 'C'));
}
void SendNothing(int, bool&) {}
void SendLongOpening(int fd, bool& begun) {
  if (!begun) SendSome(fd, std::string(1, '\0') + std::string(4096, 'x'));
  begun = true;
}
void SendHttp(int fd, bool& begun) {
  if (!begun) SendSome(fd, "GET / HTTP/1.0\r\n\r\n");
  begun = true;
}

constexpr Misbehaviour Misbehaviours[] = {
    {"IAC SB 24, 16385 x, Mallory CR LF", false, 0, SendMallory},
    {"Enters sent, nothing read", false, 2048, SendEnters},
    {"a subnegotiation without end", false, 0, SendEndlessSub},
    {"silent (SERVEPROMPT = 5)", false, 0, SendNothing},
    {"rlogin opening of 4 kB", true, 0, SendLongOpening},
    {"not rlogin (HTTP) on the rlogin port", true, 0, SendHttp},
};

void Misbehaving() {
  for (const Misbehaviour& m : Misbehaviours) {
    Server server;
    if (!server.Start(Roomy + "SERVEPROMPT = 5\r\n"))
      return Figure(m.Name, "server started", "no", "yes", false);
    const int fd = Connect(m.Rlogin ? server.RloginPort : server.Port, false, m.ReceiveBuffer);
    if (!m.Rlogin) ReadUntil(fd, Greeting, 5);
    bool begun = false;
    const double ms = DropMs(fd, [&](int peer) { m.Send(peer, begun); });
    close(fd);
    const long peak = server.PeakKib();
    const bool named = server.Says("is in the door");
    Figure(m.Name, "dropped after (ms)", Fixed(ms), "dropped", ms >= 0);
    Figure(m.Name, "peak RSS (MiB)", Mib(peak), "< 16", peak < 16 * 1024);
    if (named) Figure(m.Name, "a door started for it", "yes", "no", false);
  }
}

// Limits: the 11th call from one address and the call past SERVECALLS get
// their line at once.
void Limits() {
  Server server;
  if (!server.Start("SERVECALLS = 20\r\n"))
    return Figure("limits", "server started", "no", "yes", false);
  std::vector<int> open;
  for (int i = 0; i < 10; ++i) open.push_back(Connect(server.Port));
  const auto start = Clock::now();
  const int refused = Connect(server.Port);
  const std::string line = ReadUntil(refused, "\n", 5);
  const double ms = Ms(Clock::now() - start).count();
  close(refused);
  for (const int fd : open) close(fd);
  const bool got = line.find("from your address") != std::string::npos;
  Figure("11th call from one address", "refused with its line after (ms)", Fixed(ms, 2), "refused",
         got);
}

// Descriptors: 300 silent connections against 128; the CPU the server uses
// while they wait, and a caller greeted once they go.
void Descriptors() {
  Server server;
  if (!server.Start(Roomy + "SERVEPROMPT = 600\r\n", 128))
    return Figure("descriptors", "server started", "no", "yes", false);
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) fds.push_back(Connect(server.Port, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = server.CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = (server.CpuSeconds() - before) / 3 * 100;
  for (const int fd : fds)
    if (fd >= 0) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double ms = GreetingMs(server.Port);
  const std::string attack = "300 silent, 128 descriptors";
  Figure(attack, "server CPU while they wait (% of a core)", Fixed(cpu), "< 5", cpu < 5);
  Figure(attack, "a caller greeted after they go (ms)", Fixed(ms), "greeted", ms >= 0);
}

// ---- the web port: page connections (HTTP before any WebSocket) and
// WebSockets at the call's path, each a caller at the prompt.

// A web caller of the attack's own: the server's answer to the upgrade,
// then its frames decoded (their text, and whether a close frame came), and
// whether the connection ended. Frames it sends go whole or wait in Owed,
// so that a send cut short never splits one.
struct WebPeer {
  int Fd = -1;
  std::string Raw, Text, Owed;
  bool Upgraded = false;
  bool CloseFrame = false;
  bool Closed = false;

  WebPeer() = default;
  WebPeer(const WebPeer&) = delete;
  WebPeer& operator=(const WebPeer&) = delete;
  ~WebPeer() { End(); }
  void End() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }
  // Connected (and the upgrade to a call asked for, unless upgrade is
  // false), made non-blocking.
  bool Open(int port, bool upgrade = true, const std::string& origin = "", int receiveBuffer = 0) {
    Fd = Connect(port, false, receiveBuffer);
    if (Fd < 0) return false;
    fcntl(Fd, F_SETFL, O_NONBLOCK);
    if (upgrade) Send(Upgrade(port, "/call", origin));
    return true;
  }
  void Send(const std::string& bytes) {
    Owed += bytes;
    Flush();
  }
  void Flush() {
    while (!Owed.empty()) {
      const ssize_t n = send(Fd, Owed.data(), Owed.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return;
      Owed.erase(0, static_cast<size_t>(n));
    }
  }
  // What came, read now without waiting.
  void Take() {
    char chunk[65536];
    for (ssize_t n; !Closed && (n = recv(Fd, chunk, sizeof chunk, MSG_DONTWAIT)) != 0;) {
      if (n < 0) {
        Closed = errno != EAGAIN && errno != EWOULDBLOCK;
        return Decode();
      }
      Raw.append(chunk, static_cast<size_t>(n));
    }
    Closed = true;
    Decode();
  }
  void Decode() {
    const size_t end = Raw.find("\r\n\r\n");
    if (!Upgraded && end == std::string::npos) return;
    if (!Upgraded) {
      Upgraded = Raw.rfind("HTTP/1.1 101", 0) == 0;
      Raw.erase(0, end + 4);
    }
    uint8_t opcode = 0;
    std::string payload;
    while (Upgraded && TakeServerFrame(Raw, opcode, payload)) {
      if (opcode == Binary || opcode == Continuation) Text += payload;
      if (opcode == Close) CloseFrame = true;
    }
  }
  bool Greeted() const { return Text.find(Greeting) != std::string::npos; }
  // Reads until done() or the connection ends or the time passes.
  template <typename Done>
  bool Await(Done done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && !Closed && Clock::now() < end) {
      pollfd in{Fd, POLLIN, 0};
      if (poll(&in, 1, 5) > 0) Take();
    }
    return done();
  }
};

// Milliseconds from connect to the first frame holding the greeting; -1
// when none came in 5 s.
double WebGreetingMs(int port) {
  const auto start = Clock::now();
  WebPeer peer;
  if (!peer.Open(port)) return -1;
  return peer.Await([&] { return peer.Greeted(); }, 5) ? Ms(Clock::now() - start).count() : -1;
}

// The CPU the server uses over two seconds, in % of a core.
double CpuPercent(const Server& server) {
  const double before = server.CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return (server.CpuSeconds() - before) / 2 * 100;
}

// The peak over the idle server's, per connection of a count, in KiB.
double PerConnectionKib(long peak, long idle, int count) {
  return static_cast<double>(peak - idle) / count;
}

// 200 page connections that send nothing, then (on a server of its own)
// 200 WebSockets at the prompt: the server's peak above its own idle, and
// its CPU while they wait.
void WebIdle() {
  for (const bool calls : {false, true}) {
    const std::string attack = calls ? "200 WebSockets at the prompt" : "200 page connections";
    Server server;
    if (!server.Start(Roomy + "SERVEPROMPT = 600\r\n", 0, Web::On))
      return Figure(attack, "server started", "no", "yes", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long idle = server.PeakKib();
    if (!calls)
      Figure("idle, web port", "peak RSS, no connection (MiB)", Mib(idle), "< 16",
             idle < 16 * 1024);
    std::vector<std::unique_ptr<WebPeer>> peers;
    int greeted = 0;
    for (int i = 0; i < Hostile; ++i) {
      auto& peer = *peers.emplace_back(std::make_unique<WebPeer>());
      if (peer.Open(server.WebPort, calls) && calls)
        greeted += peer.Await([&] { return peer.Greeted(); }, 5) ? 1 : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu = CpuPercent(server);
    const long peak = server.PeakKib();
    const double perConnection = PerConnectionKib(peak, idle, Hostile);
    if (calls) Figure(attack, "greeted", std::to_string(greeted), "200", greeted == Hostile);
    Figure(attack, "server CPU while they wait (% of a core)", Fixed(cpu), "< 5", cpu < 5);
    Figure(attack, "peak RSS (MiB)", Mib(peak), "< 16 + 200 x 64 KiB",
           peak < 16 * 1024 + Hostile * 64);
    Figure(attack, "peak RSS above idle, per connection (KiB)", Fixed(perConnection), "< 64",
           perConnection < 64);
  }
}

// The four hostile kinds of the web port, kept at their count by one
// thread: a slowloris (an HTTP header one byte every 100 ms), a WebSocket
// silent at the prompt, a WebSocket storming Enters and never reading, an
// idle page connection. Each the server lets go is connected again.
enum WebKind { Slowloris, SilentCall, KeyStorm, IdlePage };

struct WebHostiles {
  int Port;
  std::vector<std::unique_ptr<WebPeer>> Peers;
  std::vector<Clock::time_point> Next;  // a slowloris's next byte
  std::atomic<bool> Done{false};
  std::atomic<long> Reconnects{0};

  static WebKind KindOf(size_t i) { return static_cast<WebKind>(i % 4); }
  void Open(size_t i) {
    Peers[i] = std::make_unique<WebPeer>();
    const WebKind kind = KindOf(i);
    Peers[i]->Open(Port, kind == SilentCall || kind == KeyStorm, "", kind == KeyStorm ? 2048 : 0);
    if (kind == Slowloris) Peers[i]->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    Next[i] = Clock::now();
  }
  // A stormer waits for the upgrade's answer, as a client must, before
  // its first frame; from then on it reads nothing.
  void Push(size_t i, const std::string& enters) {
    WebPeer& peer = *Peers[i];
    if (KindOf(i) == KeyStorm && !peer.Upgraded) return peer.Take();
    if (KindOf(i) == KeyStorm && peer.Owed.empty()) peer.Send(enters);
    if (KindOf(i) == KeyStorm) peer.Flush();
    if (KindOf(i) == Slowloris && Clock::now() >= Next[i]) {
      peer.Send("a");
      Next[i] = Clock::now() + std::chrono::milliseconds(100);
    }
  }
  void Run() {
    Peers.resize(Hostile);
    Next.resize(Hostile);
    for (size_t i = 0; i < Peers.size(); ++i) Open(i);
    const std::string enters = ClientFrame(Binary, std::string(1024, '\r'));
    while (!Done) {
      for (size_t i = 0; i < Peers.size(); ++i) {
        if (Peers[i]->Fd < 0 || Dropped(Peers[i]->Fd)) {
          Open(i);
          ++Reconnects;
          continue;
        }
        Push(i, enters);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Peers.clear();
  }
};

void WebUnderHostiles() {
  const std::string attack = "200 hostile web connections open";
  Server server;
  if (!server.Start(Roomy + "SERVEPROMPT = 600\r\n", 0, Web::On))
    return Figure(attack, "server started", "no", "yes", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long idle = server.PeakKib();
  WebHostiles hostiles;
  hostiles.Port = server.WebPort;
  std::thread storm([&] { hostiles.Run(); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int missed = 0;
  const std::vector<double> times = GreetingTimes(WebGreetingMs, server.WebPort, missed);
  const long peak = server.PeakKib();
  hostiles.Done = true;
  storm.join();
  const double p99 = Percentile(times, 0.99);
  Figure(attack, "web greeting of a new caller, median (ms)", Fixed(Percentile(times, 0.5), 2));
  Figure(attack, "web greeting of a new caller, 99th percentile (ms)", Fixed(p99, 2), "< 50",
         p99 >= 0 && p99 < 50);
  Figure(attack, "web callers not greeted within 5 s", std::to_string(missed), "0", missed == 0);
  Figure(attack, "hostiles let go and connected again", std::to_string(hostiles.Reconnects.load()));
  const double perConnection = PerConnectionKib(peak, idle, Hostile);
  Figure(attack, "peak RSS (MiB)", Mib(peak), "< 16 + 200 x 64 KiB",
         peak < 16 * 1024 + Hostile * 64);
  Figure(attack, "peak RSS above idle, per connection (KiB)", Fixed(perConnection), "< 64",
         perConnection < 64);
}

// One misbehaving web peer at a time on a fresh server: when the server
// sent its close frame and when it let the peer go (the connection's end,
// the close frame left unanswered as a hostile peer leaves it), and the
// server's peak.
struct WebMisbehaviour {
  const char* Name;
  bool Call;  // upgraded and greeted before it misbehaves
  const char* Origin;
  bool Reads;  // reads what the server sends
  void (*Send)(WebPeer& peer, bool& begun);
  const char* News;  // what the server says of it, if anything
  bool Refused;      // a frame the protocol has the server close on at once
};

void SendLongHeader(WebPeer& peer, bool& begun) {
  if (!begun) peer.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(5000, 'a'));
  begun = true;
}
void SendKeyFlood(WebPeer& peer, bool& begun) {
  for (int i = 0; i < 20 && !begun; ++i) peer.Send(ClientFrame(Binary, std::string(1024, 'a')));
  begun = true;
}
void SendNothingWeb(WebPeer&, bool&) {}
void SendEnterFrames(WebPeer& peer, bool&) {
  if (peer.Owed.empty()) peer.Send(ClientFrame(Binary, std::string(1024, '\r')));
  peer.Flush();
}
void SendUnmasked(WebPeer& peer, bool& begun) {
  if (!begun) peer.Send(std::string{char(0x80 | Binary), 3} + "abc");
  begun = true;
}
void SendReservedOpcode(WebPeer& peer, bool& begun) {
  if (!begun) peer.Send(ClientFrame(0x3, "abc"));
  begun = true;
}

constexpr WebMisbehaviour WebMisbehaviours[] = {
    {"web: a header past 4 KiB", false, "", true, SendLongHeader, nullptr, false},
    {"web: 20 KiB of keys before the name", true, "", true, SendKeyFlood, "he sent too much",
     false},
    {"web: silent at the prompt (SERVEPROMPT = 5)", true, "", true, SendNothingWeb,
     "his time at the prompt ran out", false},
    {"web: Enters in frames, nothing read", true, "", false, SendEnterFrames, "he stopped reading",
     false},
    // libwebsockets 4.1 does not check a client frame's mask bit: the row
    // is measured, with no goal for the close frame the protocol asks for.
    {"web: an unmasked client frame", true, "", true, SendUnmasked, nullptr, false},
    {"web: a frame of reserved opcode 3", true, "", true, SendReservedOpcode, nullptr, true},
    {"web: a wrong Origin", false, "http://evil.example", true, SendNothingWeb, nullptr, false},
};

constexpr double WebDropLimit = 30;

// Milliseconds from the first byte of the misbehaviour to the server's
// close frame (-1: none) and to the connection's end (-1: not in 30 s).
std::pair<double, double> WebDropMs(WebPeer& peer, const WebMisbehaviour& m) {
  const auto start = Clock::now();
  double closeFrame = -1;
  bool begun = false;
  while (Ms(Clock::now() - start).count() < WebDropLimit * 1000) {
    m.Send(peer, begun);
    if (m.Reads) peer.Take();
    if (peer.CloseFrame && closeFrame < 0) closeFrame = Ms(Clock::now() - start).count();
    if (peer.Closed || (!m.Reads && Dropped(peer.Fd)))
      return {closeFrame, Ms(Clock::now() - start).count()};
    pollfd hang{peer.Fd, static_cast<short>(POLLRDHUP | (m.Reads ? POLLIN : 0)), 0};
    poll(&hang, 1, 1);
  }
  return {closeFrame, -1};
}

void WebMisbehaving() {
  for (const WebMisbehaviour& m : WebMisbehaviours) {
    Server server;
    if (!server.Start(Roomy + "SERVEPROMPT = 5\r\n", 0, Web::On))
      return Figure(m.Name, "server started", "no", "yes", false);
    WebPeer peer;
    peer.Open(server.WebPort, m.Call || *m.Origin != '\0', m.Origin, m.Reads ? 0 : 2048);
    if (m.Call && !peer.Await([&] { return peer.Greeted(); }, 5)) {
      Figure(m.Name, "greeted", "no", "yes", false);
      continue;
    }
    const auto [closeFrame, ms] = WebDropMs(peer, m);
    peer.End();
    const long peak = server.PeakKib();
    if (m.Refused) {
      Figure(m.Name, "close frame after (ms)", closeFrame < 0 ? "none" : Fixed(closeFrame),
             "< 1000", closeFrame >= 0 && closeFrame < 1000);
    } else if (closeFrame >= 0) {
      Figure(m.Name, "close frame after (ms)", Fixed(closeFrame));
    }
    Figure(m.Name, "let go after (ms)", ms < 0 ? "not in 30 s" : Fixed(ms), "let go", ms >= 0);
    Figure(m.Name, "peak RSS (MiB)", Mib(peak), "< 16", peak < 16 * 1024);
    if (m.News != nullptr && !server.Says(m.News))
      Figure(m.Name, std::string("the server said \"") + m.News + "\"", "no", "yes", false);
    if (server.Says("is in the door")) Figure(m.Name, "a door started for it", "yes", "no", false);
  }
}

// A client sends its first frames with the upgrade, not waiting for the
// answer as it must: a kilobyte of Enters, then a name. libwebsockets 4.1
// reads what came with the request past its first 200 bytes or so wrongly
// (its own answer's bytes come out as the frames'), so what reaches the
// prompt is not what was sent.
void WebEarlyFrames() {
  const std::string attack = "web: frames sent before the upgrade's answer";
  Server server;
  if (!server.Start(Roomy, 0, Web::On)) return Figure(attack, "server started", "no", "yes", false);
  WebPeer peer;
  peer.Open(server.WebPort, false);
  peer.Send(Upgrade(server.WebPort, "/call", "") + ClientFrame(Binary, std::string(1024, '\r')) +
            ClientFrame(Binary, "Ann Lee\r"));
  peer.Await([&] { return server.Says("is in the door"); }, 5);
  Figure(attack, "the name reached the prompt as sent",
         server.Says("Ann Lee is in the door") ? "yes" : "no");
}

// A caller in the door sends one frame that says it is 64 MiB long, as
// fast as the server takes it, reading nothing: the front holds at most
// 64 KiB for the door, so the server grows by little whatever he sends.
void WebBigFrame() {
  const std::string attack = "web: a 64 MiB frame in the door";
  Server server;
  if (!server.Start(Roomy, 0, Web::On)) return Figure(attack, "server started", "no", "yes", false);
  WebPeer peer;
  peer.Open(server.WebPort);
  peer.Await([&] { return peer.Greeted(); }, 5);
  peer.Send(ClientFrame(Binary, "Mallory\r"));
  for (int i = 0; i < 500 && !server.Says("is in the door"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!server.Says("is in the door")) return Figure(attack, "in the door", "no", "yes", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = server.PeakKib();
  constexpr size_t Declared = size_t{64} << 20;
  peer.Send(FrameStart(Binary, Declared));
  const std::string chunk(65536, 'x');
  size_t sent = 0;
  const auto start = Clock::now();
  auto moved = Clock::now();
  while (sent < Declared && Clock::now() - moved < std::chrono::seconds(2) &&
         Clock::now() - start < std::chrono::seconds(20)) {
    const ssize_t n = send(peer.Fd, chunk.data(), std::min(chunk.size(), Declared - sent),
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    if (n > 0) moved = Clock::now();
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const long growth = server.PeakKib() - before;
  Figure(attack, "bytes the server took before it stopped reading (MiB)",
         Fixed(static_cast<double>(sent) / (1 << 20), 2));
  Figure(attack, "peak RSS growth (MiB)", Mib(growth), "< 4", growth < 4 * 1024);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  Idle();
  UnderHostiles();
  Burst();
  Misbehaving();
  Limits();
  Descriptors();
  WebIdle();
  WebUnderHostiles();
  WebMisbehaving();
  WebEarlyFrames();
  WebBigFrame();
  std::printf("| attack | check | figure | goal | met |\n|---|---|---|---|---|\n");
  bool met = true;
  for (const Row& row : Rows) {
    std::printf("| %s | %s | %s | %s | %s |\n", row.Attack.c_str(), row.What.c_str(),
                row.Value.c_str(), row.Goal.c_str(), row.Met ? "yes" : "no");
    met = met && row.Met;
  }
  return met ? 0 : 1;
}
