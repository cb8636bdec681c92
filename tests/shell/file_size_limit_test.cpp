// A file-size limit on the real door (ulimit -f, as a board or a service
// manager may set it): a write past it fails as a full disk does, the files
// stay old or new, the error trap logs it with the file and the system's
// reason after the design's line, and the door exits 0; the limit's
// signal, SIGXFSZ, which would kill the door mid-write, is the door's own
// to ignore (the child here leaves it at its default).
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "records/players.h"
#include "records/records.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct LimitedRun {
  bool Ended = false;
  int Status = 0;
  std::string Received;
};

// The real door with the socket as its standard input and output, its
// files limited to `limit` bytes and SIGXFSZ at its default; the caller
// answers the title with spaces and the menu with Q, reading to the end.
LimitedRun RunLimited(const std::string& binary, rlim_t limit) {
  LimitedRun run;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return run;
  const char* argv[] = {binary.c_str(), "DOOR.SYS", nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(pair[1], STDIN_FILENO);
    dup2(pair[1], STDOUT_FILENO);
    signal(SIGXFSZ, SIG_DFL);
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &size) == 0) execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(pair[1]);
  const auto end = Clock::now() + RealDoorPatience;
  auto nextKey = Clock::now();
  bool open = true;
  while (Clock::now() < end && !run.Ended) {
    if (open && Clock::now() >= nextKey) {
      const bool menu = run.Received.find("Choice -=> ") != std::string::npos;
      open = write(pair[0], menu ? "Q" : " ", 1) == 1;
      nextKey = Clock::now() + 50ms;
    }
    pollfd p{pair[0], POLLIN, 0};
    if (open && poll(&p, 1, 10) > 0) {
      char chunk[4096];
      const ssize_t n = read(pair[0], chunk, sizeof chunk);
      open = n > 0;
      if (n > 0) run.Received.append(chunk, static_cast<size_t>(n));
    } else if (!open) {
      std::this_thread::sleep_for(2ms);
    }
    run.Ended = waitpid(pid, &run.Status, WNOHANG) == pid;
  }
  if (!run.Ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(pair[0]);
  return run;
}

// A player file of 40 records played on `date`: the caller last, or first
// of the players with the lowest score, so that ranking moves him.
std::string PlayerFile(const std::string& date, bool callerFirst,
                       const std::string& callerDate = "") {
  const std::string caller = EncodePlayerRecord(
      {FixedText("Ann Lee", NameWidth), callerDate.empty() ? date : callerDate, 5});
  std::string file;
  for (int i = 1; i < 40; ++i) {
    const std::string name = i <= 2 ? "No One" : "Player " + std::to_string(i);
    file += EncodePlayerRecord({FixedText(name, NameWidth), date, 1000 - i});
    if (i == 2 && callerFirst) file += caller;
  }
  return callerFirst ? file : file + caller;
}

// The real clock's date, as the door writes it.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", std::localtime(&now));
  return text;
}

class FileSizeLimitTest : public DoorTest {};

// The limit stops a write of the call: the jackpot file made at start-up,
// the caller's record written in place past the limit, or the goodbye's
// ranking of a player file larger than the limit, rebuilt whole; each file
// is left as it was before that write.
TEST_F(FileSizeLimitTest, AWritePastTheLimitIsADiskFullNotADeadDoor) {
  const std::string binary = RealDoorBinary();
  ASSERT_FALSE(binary.empty()) << "no door binary beside the tests";
  struct Case {
    const char* Name;
    rlim_t Limit;
    std::string Players;  // the player file before the call; empty: none
    std::string After;    // and after it
    size_t Jackpots;      // the jackpot file's size after the call
    const char* Logged;   // TORVANIX.ERR's line; nullptr: it cannot be written either
    const char* Cause;    // and how it ends, after the time
  };
  const std::string date = "12-01-2026";
  const Case cases[] = {
      {"nothing may be written", 0, "", "", 0, nullptr, nullptr},
      {"the caller's record in place", 1024, PlayerFile(date, false), PlayerFile(date, false), 0,
       "Torvanix ERROR 61 at line 53 on ", " (TORVANIX.PLY: File too large)\r\n"},
      {"the goodbye's ranking", 1024, PlayerFile(date, true), PlayerFile(date, true, Today()),
       7 * JackpotRecordLength, "Torvanix ERROR 61 at line 54 on ",
       " (TORVANIX.PLY: File too large)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove(entry.path());
    WriteFile("TORVANIX.cfg", RemoteSettings);
    WriteFile("DOOR.SYS", RemoteDoorSys);
    if (!c.Players.empty()) WriteFile("TORVANIX.PLY", c.Players);
    const LimitedRun run = RunLimited(binary, c.Limit);
    ASSERT_TRUE(run.Ended) << run.Received;
    EXPECT_FALSE(WIFSIGNALED(run.Status)) << "killed by signal " << WTERMSIG(run.Status);
    ASSERT_TRUE(WIFEXITED(run.Status));
    EXPECT_EQ(WEXITSTATUS(run.Status), 0);
    EXPECT_EQ(HasFile("TORVANIX.PLY") ? ReadFile("TORVANIX.PLY") : "", c.After);
    EXPECT_EQ(HasFile("TORVANIX.DAT") ? ReadFile("TORVANIX.DAT").size() : 0, c.Jackpots);
    for (const auto& entry : fs::directory_iterator(fs::current_path()))
      EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path().filename();
    const std::string log = HasFile("TORVANIX.ERR") ? ReadFile("TORVANIX.ERR") : "";
    if (c.Logged != nullptr) {
      EXPECT_EQ(log.rfind(c.Logged, 0), 0u) << log;
      EXPECT_TRUE(log.ends_with(c.Cause)) << log;
      EXPECT_EQ(CountOf(log, "\r\n"), 1) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace
}  // namespace torvanix::test
