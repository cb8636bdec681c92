// The attack on `torvanix SERVE` (make attack): the real server binary, an
// optimised build, attacked on loopback as a hostile or clumsy caller would,
// bounded in count and time. A fresh server in a scratch directory for each
// attack; the figures (peak RSS from VmHWM, greeting latency, time to drop
// each misbehaving peer, CPU at the descriptor limit) printed as a Markdown
// table for docs/RELIABILITY.md. Exits 1 when a goal is missed.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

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

// A server in a directory of its own, with TORVANIX.cfg's server keys.
struct Server {
  std::string Directory;
  pid_t Pid = -1;
  int Port = 0;
  int RloginPort = 0;

  bool Start(const std::string& keys, long descriptors = 0) {
    char pattern[] = "/tmp/torvanix-serve-attack-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    Directory = pattern;
    std::ofstream(Directory + "/TORVANIX.cfg")
        << ReadAll(TORVANIX_DATA_DIR "/TORVANIX.cfg") << keys;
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
      execl(TORVANIX_BINARY, "torvanix", "SERVE", "0", "--rlogin", "0", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200 && RloginPort == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Port = PortAfter("telnet calls on 127.0.0.1:");
      RloginPort = PortAfter("rlogin calls on 127.0.0.1:");
    }
    return Port > 0;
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
  std::vector<double> times;
  int missed = 0;
  for (int i = 0; i < Probes; ++i) {
    const double ms = GreetingMs(server.Port);
    if (ms < 0) ++missed;
    if (ms >= 0) times.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
    const bool named =
        ReadAll(server.Directory + "/serve.out").find("is in the door") != std::string::npos;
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

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  Idle();
  UnderHostiles();
  Burst();
  Misbehaving();
  Limits();
  Descriptors();
  std::printf("| attack | check | figure | goal | met |\n|---|---|---|---|---|\n");
  bool met = true;
  for (const Row& row : Rows) {
    std::printf("| %s | %s | %s | %s | %s |\n", row.Attack.c_str(), row.What.c_str(),
                row.Value.c_str(), row.Goal.c_str(), row.Met ? "yes" : "no");
    met = met && row.Met;
  }
  return met ? 0 : 1;
}
