// A call through a terminal no one here wrote: `torvanix SERVE` in a door
// directory with CHARSET=AUTO, Debian's telnet client in a tmux pane of
// 80 x 25 with a UTF-8 locale, and `torvanix WATCH 1` in a second pane
// drawing the sysop console. tmux answers the door's cursor report itself,
// so the door must choose UTF-8; on the menu, the machine list and the game
// screen the caller's pane must show rows 1 to 23 as the console's pane
// does, text and cursor alike.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/door_calls.h"
#include "tests/e2e/pty_terminal.h"

extern char** environ;

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string TelnetClient = "/usr/bin/telnet";
const std::string NamePrompt = "Your name:";  // tmux drops trailing blanks
const std::string MenuPrompt = "Choice -=>";
constexpr int SharedRows = 23;
constexpr auto Still = 400ms;  // panes unchanged this long are waiting

// The environment tmux and its panes run in: a UTF-8 locale, and no outer
// tmux to nest in.
std::vector<std::string> TmuxEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "LANG" && name != "TMUX" && name.rfind("LC_", 0) != 0) entries.push_back(entry);
  }
  entries.emplace_back("LANG=C.UTF-8");
  return entries;
}

// Runs a program to its end with the environment given; its standard
// output, and whether it exited with 0.
bool RunProgram(std::vector<std::string> arguments, std::vector<std::string> environment,
                std::string& output) {
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<char*> envp = PointersTo(environment);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) output.append(chunk, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tmux server of the test's own, on a socket in a directory of its own.
struct Tmux {
  std::string Program;
  std::filesystem::path Directory;
};

bool TmuxRun(const Tmux& tmux, std::vector<std::string> arguments, std::string* output = nullptr) {
  arguments.insert(arguments.begin(), {tmux.Program, "-S", (tmux.Directory / "socket").string(),
                                       "-u", "-f", (tmux.Directory / "tmux.conf").string()});
  std::string text;
  const bool ran = RunProgram(arguments, TmuxEnvironment(), text);
  if (output != nullptr) *output = text;
  return ran;
}

// What a pane shows, as tmux holds it (trailing blanks dropped).
std::string TmuxText(const Tmux& tmux, const std::string& pane) {
  std::string text;
  TmuxRun(tmux, {"capture-pane", "-p", "-t", pane}, &text);
  return text;
}

// Rows 1 to 23 of a pane, then whether its cursor is shown.
std::string TmuxShared(const Tmux& tmux, const std::string& pane) {
  std::istringstream lines(TmuxText(tmux, pane));
  std::string rows, line, cursor;
  for (int row = 1; row <= SharedRows; ++row) {
    if (!std::getline(lines, line)) line.clear();
    rows += line + "\n";
  }
  TmuxRun(tmux, {"display-message", "-p", "-t", pane, "cursor #{?cursor_flag,shown,hidden}"},
          &cursor);
  return rows + cursor;
}

class RealTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Terminal.Program = OnPath("tmux");
    if (Terminal.Program.empty()) {
      GTEST_SKIP() << "tmux is not installed (tmux; tools/deps.sh installs it)";
    }
    if (access(TelnetClient.c_str(), X_OK) != 0) {
      GTEST_SKIP() << TelnetClient
                   << " is not installed (inetutils-telnet; tools/deps.sh installs it)";
    }
    char pattern[] = "/tmp/torvanix-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Terminal.Directory = pattern;
    // A pane whose program ended keeps its last screen for the failure
    // message.
    std::ofstream(Terminal.Directory / "tmux.conf") << "set -g remain-on-exit on\n";
    StartServer();
  }
  void TearDown() override {
    if (!Terminal.Directory.empty()) {
      TmuxRun(Terminal, {"kill-server"});
      std::error_code ignored;
      std::filesystem::remove_all(Terminal.Directory, ignored);
    }
    if (Server.Pid <= 0) return;
    if (!Server.Exited) kill(Server.Pid, SIGTERM);
    EXPECT_TRUE(PtyWaitForExit(Server, 20s)) << PtyScreenDump(Server);
    PtyStop(Server);
  }

  // The server in a door directory whose TORVANIX.cfg asks the terminal.
  void StartServer() {
    char pattern[] = "/tmp/torvanix-real-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path files = pattern;
    std::ofstream(files / "TORVANIX.cfg", std::ios::binary)
        << "BBSNAME = The Board\r\nSFIRST = Sysop\r\nSLAST = Person\r\nDOORTIME = 60\r\n"
           "CHARSET = AUTO\r\n";
    PtyOptions options;
    options.Binary = TORVANIX_BINARY;
    options.Arguments = {"SERVE", "0"};
    options.FilesToCopy = {(files / "TORVANIX.cfg").string(),
                           std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS"};
    std::string error;
    const bool started = PtyStart(Server, options, error);
    std::filesystem::remove_all(files);
    ASSERT_TRUE(started) << error;
    Port = ServePort(Server, "telnet");
    ASSERT_NE(Port, 0) << PtyScreenDump(Server);
  }

  // Polls the panes (and takes the server's output) until done() holds;
  // false on time-out.
  bool Until(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
      if (SteadyClock::now() >= end) return false;
      PtyPumpFor(Server, 20ms);
    }
    return true;
  }
  bool Shows(const std::string& pane, const std::string& text) {
    return Until([&] { return TmuxText(Terminal, pane).find(text) != std::string::npos; });
  }
  // Waits until the panes have stood still a while; true when they did.
  bool WaitStill(const std::vector<std::string>& panes) {
    std::string last;
    auto stillSince = SteadyClock::now();
    return Until([&] {
      std::string now;
      for (const std::string& pane : panes) now += TmuxShared(Terminal, pane);
      if (now != last) {
        last = now;
        stillSince = SteadyClock::now();
      }
      return SteadyClock::now() - stillSince >= Still;
    });
  }
  void Type(const std::string& keys) {
    ASSERT_TRUE(TmuxRun(Terminal, {"send-keys", "-t", CallerPane, "-l", keys}));
  }
  void TypeEnter() { ASSERT_TRUE(TmuxRun(Terminal, {"send-keys", "-t", CallerPane, "Enter"})); }

  // The title: a space ends each of its holds, typed only once the pane
  // stands still, so that none reaches the menu.
  void ToTheMenu() {
    const auto end = SteadyClock::now() + 30s;
    while (TmuxText(Terminal, CallerPane).find(MenuPrompt) == std::string::npos &&
           SteadyClock::now() < end) {
      WaitStill({CallerPane});
      if (TmuxText(Terminal, CallerPane).find(MenuPrompt) == std::string::npos) Type(" ");
    }
    ASSERT_NE(TmuxText(Terminal, CallerPane).find(MenuPrompt), std::string::npos)
        << TmuxText(Terminal, CallerPane);
  }
  // Once both panes show the text and stand still, rows 1 to 23 and the
  // cursor must be alike.
  void ExpectAlike(const std::string& screen, const std::string& text) {
    SCOPED_TRACE(screen);
    ASSERT_TRUE(Shows(CallerPane, text)) << TmuxText(Terminal, CallerPane);
    ASSERT_TRUE(Shows(ConsolePane, text)) << TmuxText(Terminal, ConsolePane);
    ASSERT_TRUE(WaitStill({CallerPane, ConsolePane}));
    EXPECT_EQ(TmuxShared(Terminal, CallerPane), TmuxShared(Terminal, ConsolePane));
  }

  const std::string CallerPane = "call:0";
  const std::string ConsolePane = "call:1";
  Tmux Terminal;
  PtyTerminal Server;
  int Port = 0;
};

TEST_F(RealTerminalTest, TelnetInTmuxShowsTheConsolesScreensInUtf8) {
  ASSERT_TRUE(
      TmuxRun(Terminal, {"new-session", "-d", "-s", "call", "-x", "80", "-y", "25",
                         "exec " + Quoted(TelnetClient) + " 127.0.0.1 " + std::to_string(Port)}));
  ASSERT_TRUE(Shows(CallerPane, NamePrompt)) << TmuxText(Terminal, CallerPane);
  Type("Ann Lee");
  TypeEnter();
  ASSERT_TRUE(Until([&] {
    return PtyScreenDump(Server).find("Node 1: Ann Lee is in the door") != std::string::npos;
  })) << PtyScreenDump(Server);
  ASSERT_NO_FATAL_FAILURE(ToTheMenu());
  ASSERT_TRUE(TmuxRun(Terminal, {"new-window", "-d", "-t", "call:1",
                                 "cd " + Quoted(Server.Directory) + " && exec " +
                                     Quoted(TORVANIX_BINARY) + " WATCH 1"}));

  ExpectAlike("menu", MenuPrompt);
  // The menu's frame arrived as box-drawing characters: the door chose UTF-8.
  EXPECT_NE(TmuxText(Terminal, CallerPane).find("\u250c\u2500\u2500"), std::string::npos)
      << TmuxText(Terminal, CallerPane);
  Type("B");
  ExpectAlike("machine list", "Select Machine To Use");
  Type("1");
  ExpectAlike("game screen", "Of Coins To Insert");

  Type("Q");
  ASSERT_TRUE(Shows(CallerPane, "play again")) << TmuxText(Terminal, CallerPane);
  Type("n");
  TypeEnter();
  EXPECT_TRUE(Shows(CallerPane, "Connection closed by foreign host."))
      << TmuxText(Terminal, CallerPane);
  EXPECT_TRUE(Until([&] {
    return PtyScreenDump(Server).find("Node 1: Ann Lee has left the door (exit code 0).") !=
           std::string::npos;
  })) << PtyScreenDump(Server);
}

}  // namespace
}  // namespace torvanix::test
