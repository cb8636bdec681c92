// The serve loop on real loopback sockets, run in a child process in a
// directory of its own with the board's table (its news sent down a pipe):
// the limits on calls in all and per address with their one-line refusals,
// the time limit at the prompt, the caps that let a hostile caller go (a
// subnegotiation attack, a storm that never reads), the rest when no
// descriptor is left and the recovery after it, and the node directories
// reclaimed at the start. No caller here gives a name: a door would be this
// test program.
#include "server/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/directories.h"
#include "server/board.h"

namespace torvanix::test {
namespace {

using SteadyClock = std::chrono::steady_clock;
const std::string Greeting = "Your name: ";
const std::string ListeningLine = "Torvanix answers telnet calls on 127.0.0.1:";

int NewsPipe = -1;

// The board's own line, sent to the test.
std::string PipedNews(const ServeNews& news) {
  const std::string line = ServeNewsLine(news) + "\n";
  (void)!write(NewsPipe, line.data(), line.size());
  return "";
}

ServeBoard PipedBoard() {
  ServeBoard board = ServeTelnetBoard;
  board.News = PipedNews;
  return board;
}

// A connection of the test's own from a loopback address of its choice.
struct Peer {
  int Fd = -1;
  std::string Got;
  bool Closed = false;
  ~Peer() {
    if (Fd >= 0) close(Fd);
  }
  bool Connect(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, from, &address.sin_addr);
    if (bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Reads until text came or the server closed (true when text came).
  bool Until(const std::string& text, int seconds = 20) {
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    while (Got.find(text) == std::string::npos && !Closed && SteadyClock::now() < end) Pump(50);
    return Got.find(text) != std::string::npos;
  }
  bool UntilClosed(int seconds = 20) {
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    while (!Closed && SteadyClock::now() < end) Pump(50);
    return Closed;
  }
  void Pump(int milliseconds) {
    pollfd in{Fd, POLLIN, 0};
    if (poll(&in, 1, milliseconds) <= 0) return;
    char chunk[4096];
    const ssize_t n = recv(Fd, chunk, sizeof chunk, 0);
    if (n <= 0) Closed = true;
    if (n > 0) Got.append(chunk, static_cast<size_t>(n));
  }
  void Send(const std::string& bytes) { (void)!send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
};

class ServeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvanix-serve-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Directory = pattern;
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status = 0;
      waitpid(Pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (Read >= 0) close(Read);
    std::filesystem::remove_all(Directory);
  }

  // The server in the test's directory, with spareDescriptors free
  // descriptors left it when asked.
  void Start(const ServeSettings& settings, int spareDescriptors = 0) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      close(pipeFds[0]);
      NewsPipe = pipeFds[1];
      if (chdir(Directory.c_str()) != 0) _exit(3);
      if (spareDescriptors > 0) CapDescriptors(spareDescriptors);
      const ServeBoard board = PipedBoard();
      _exit(ServeCalls(settings, board));
    }
    close(pipeFds[1]);
    Read = pipeFds[0];
    ASSERT_TRUE(SaysLine(ListeningLine)) << News;
    const size_t at = News.find(ListeningLine) + ListeningLine.size();
    Port = std::stoi(News.substr(at));
  }
  static void CapDescriptors(int spare) {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    // The free numbers below the highest are filled, so that spare are left.
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
      if (fd <= highest) continue;
      close(fd);
      break;
    }
    const auto cap = static_cast<rlim_t>(highest + 1 + spare);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Reads the server's news until it holds text.
  bool SaysLine(const std::string& text, int seconds = 20) {
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    while (News.find(text) == std::string::npos && SteadyClock::now() < end) {
      pollfd in{Read, POLLIN, 0};
      if (poll(&in, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(Read, chunk, sizeof chunk);
      if (n <= 0) break;
      News.append(chunk, static_cast<size_t>(n));
    }
    return News.find(text) != std::string::npos;
  }

  std::string Directory;
  pid_t Pid = -1;
  int Read = -1;
  int Port = 0;
  std::string News;
};

TEST_F(ServeLoopTest, CallsAreLimitedInAllAndPerAddressWithALineOfRefusal) {
  ServeSettings settings;
  settings.Port = 0;
  settings.MaxCalls = 2;
  settings.MaxPerAddress = 1;
  Start(settings);
  const ServeBoard board = PipedBoard();

  Peer first, sameAddress, other, third;
  ASSERT_TRUE(first.Connect(Port));
  ASSERT_TRUE(first.Until(Greeting));
  ASSERT_TRUE(sameAddress.Connect(Port));
  EXPECT_TRUE(sameAddress.UntilClosed());
  EXPECT_EQ(sameAddress.Got, board.AddressFullLine);
  ASSERT_TRUE(other.Connect(Port, "127.0.0.2"));
  ASSERT_TRUE(other.Until(Greeting));
  ASSERT_TRUE(third.Connect(Port, "127.0.0.3"));
  EXPECT_TRUE(third.UntilClosed());
  EXPECT_EQ(third.Got, board.FullLine);
  EXPECT_TRUE(SaysLine("A telnet call from 127.0.0.3 was refused: Torvanix is taking all")) << News;

  // A call that ends makes room for the next from his address.
  close(first.Fd);
  first.Fd = -1;
  ASSERT_TRUE(SaysLine("A caller hung up at the name prompt.")) << News;
  Peer again;
  ASSERT_TRUE(again.Connect(Port));
  EXPECT_TRUE(again.Until(Greeting)) << again.Got;
}

TEST_F(ServeLoopTest, ASilentCallerIsLetGoAtThePromptsTimeLimit) {
  ServeSettings settings;
  settings.Port = 0;
  settings.PromptSeconds = 1;
  Start(settings);
  Peer silent;
  ASSERT_TRUE(silent.Connect(Port));
  ASSERT_TRUE(silent.Until(Greeting));
  EXPECT_TRUE(silent.UntilClosed());
  EXPECT_NE(silent.Got.find(PipedBoard().TimeUpLine), std::string::npos);
  EXPECT_TRUE(SaysLine("was let go at the name prompt: his time at the prompt ran out.")) << News;
}

// Neither a subnegotiation past its cap nor a storm of Enters from a caller
// who never reads makes the server keep more for him: each is let go, and
// another caller is greeted meanwhile.
TEST_F(ServeLoopTest, HostileCallersAreLetGoAndOthersAreGreeted) {
  ServeSettings settings;
  settings.Port = 0;
  Start(settings);
  Peer mallory;
  ASSERT_TRUE(mallory.Connect(Port));
  ASSERT_TRUE(mallory.Until(Greeting));
  mallory.Send("\xff\xfa\x18" + std::string(16385, 'x') + "Mallory\r\n");
  EXPECT_TRUE(mallory.UntilClosed());
  EXPECT_TRUE(SaysLine("let go at the name prompt: he sent too much.")) << News;

  Peer storm;
  ASSERT_TRUE(storm.Connect(Port, "127.0.0.1", 1024));
  const std::string enters(4096, '\r');
  for (int i = 0; i < 64 && !SaysLine("127.0.0.1 was let go at the name prompt: he s", 0); ++i)
    storm.Send(enters);
  EXPECT_TRUE(SaysLine("127.0.0.1 was let go at the name prompt: he s")) << News;
  Peer next;
  ASSERT_TRUE(next.Connect(Port));
  EXPECT_TRUE(next.Until(Greeting));
  EXPECT_EQ(News.find("Mallory"), std::string::npos) << News;
  EXPECT_EQ(News.find("is in the door"), std::string::npos) << News;
}

TEST_F(ServeLoopTest, OutOfDescriptorsTheServerRestsAndAnswersAgainOnceSomeAreFree) {
  ServeSettings settings;
  settings.Port = 0;
  settings.MaxPerAddress = 100;
  Start(settings, 8);
  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < 12; ++i) {
    silent.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(silent.back()->Connect(Port));
  }
  ASSERT_TRUE(SaysLine("Torvanix is out of descriptors")) << News;
  silent.clear();
  Peer next;
  ASSERT_TRUE(next.Connect(Port));
  EXPECT_TRUE(next.Until(Greeting)) << News;
}

// At the start, a node directory whose door is gone goes; one whose door
// still holds its lock, and one the server did not make, stay.
TEST_F(ServeLoopTest, NodeDirectoriesOfDoorsGoneAreReclaimedAtTheStart) {
  const std::filesystem::path door = Directory;
  for (const char* node : {"node1", "node2", "node3"})
    std::filesystem::create_directory(door / node);
  std::string why;
  const int dead = DirectoryLockNew((door / "node1" / "SERVE.LCK").string(), why);
  ASSERT_GE(dead, 0) << why;
  DirectoryUnlock(dead);
  const int held = DirectoryLockNew((door / "node2" / "SERVE.LCK").string(), why);
  ASSERT_GE(held, 0) << why;
  ServeSettings settings;
  settings.Port = 0;
  Start(settings);
  EXPECT_NE(News.find("Node 1: its door is gone; its directory is removed."), std::string::npos)
      << News;
  EXPECT_FALSE(std::filesystem::exists(door / "node1"));
  EXPECT_TRUE(std::filesystem::exists(door / "node2"));
  EXPECT_TRUE(std::filesystem::exists(door / "node3"));
  DirectoryUnlock(held);
}

}  // namespace
}  // namespace torvanix::test
