// `torvanix SERVE` of the real binary, called as a sysop calls it: Debian's
// telnet client on a pseudo-terminal of its own (its screen read through
// libvterm) connects to the server started in a door directory holding the
// sample TORVANIX.cfg and TORVANIX.INS. The caller gives his name and plays;
// the sysop's chat from `torvanix WATCH` sends him (a CP437 caller) a byte
// 255; two callers at once get nodes 1 and 2; a caller cut off mid-spin
// keeps his dollars; each node directory goes with its call, and after a
// kill -9 of the server the next one reclaims them; Debian's rlogin client
// plays a call named by its opening; a caller already in the door is turned
// away from a second node and from a board's drop file. A socket of the
// test's own checks the telnet the server speaks before the door runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/call_records.h"
#include "tests/e2e/door_calls.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string TelnetClient = "/usr/bin/telnet";
const std::string RloginListeningLine = "Torvanix answers rlogin calls on 127.0.0.1:";
const std::string RloginClient = "/usr/bin/rsh-redone-rlogin";
const std::string NamePrompt = "Your name: ";
const std::string MenuPrompt = "Choice -=>";
const std::string CoinPrompt = "Of Coins To Insert";
const std::string F7 = "\x1b[18~";  // as an xterm sends it
const std::string DetachKey = "\x1d";
const std::string SeatTaken =
    "You are already in Torvanix on another node; returning you to the BBS.";
constexpr auto Still = 400ms;  // a screen unchanged this long is waiting

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The process runs (an orphan's end is reaped by init: a zombie counts as
// ended).
bool Running(long pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A socket of the test's own on the server, the bytes it got kept raw.
struct RawCaller {
  int Fd = -1;
  std::string Got;
  ~RawCaller() {
    if (Fd >= 0) close(Fd);
  }
  bool Connect(int port) {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Takes what came within the time; false once the server closed.
  bool Pump(int milliseconds) {
    pollfd in{Fd, POLLIN, 0};
    if (poll(&in, 1, milliseconds) <= 0) return true;
    char chunk[4096];
    const ssize_t n = recv(Fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    Got.append(chunk, static_cast<size_t>(n));
    return true;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
};

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void TearDown() override {
    // Asked to stop, the server hangs up its doors and waits for them: none
    // is left running after the test.
    if (Server.Pid > 0 && !Server.Exited) kill(Server.Pid, SIGTERM);
    EXPECT_TRUE(PtyWaitForExit(Server, 20s)) << PtyScreenDump(Server);
    Callers.clear();
    PtyStop(Watcher);
    PtyStop(Server);
    if (OwnDoorDirectory) std::filesystem::remove_all(DoorDirectory);
  }

  // The server in a directory of its own with the sample files.
  void StartServer() {
    PtyOptions options;
    options.Binary = TORVANIX_BINARY;
    options.Arguments = ServeArguments;
    options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg",
                           std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS"};
    std::string error;
    ASSERT_TRUE(PtyStart(Server, options, error)) << error;
    DoorDirectory = Server.Directory;
    TakePorts();
  }
  // The ports the Listening lines name.
  void TakePorts() {
    Port = ServePort(Server, "telnet");
    ASSERT_NE(Port, 0) << PtyScreenDump(Server);
    if (std::find(ServeArguments.begin(), ServeArguments.end(), "--rlogin") == ServeArguments.end())
      return;
    ASSERT_TRUE(ServerSays(RloginListeningLine)) << PtyScreenDump(Server);
    const std::string rows = PtyScreenDump(Server);
    RloginPort =
        std::stoi(rows.substr(rows.find(RloginListeningLine) + RloginListeningLine.size()));
  }
  // A server started again in the same door directory, which the test now
  // removes itself (starting a terminal again removes the last one's).
  void RestartServer() {
    ASSERT_TRUE(Server.Exited);
    Server.Directory.clear();
    OwnDoorDirectory = true;
    PtyOptions options;
    options.Binary = "/bin/sh";
    options.Arguments = {
        "-c", "cd " + Quoted(Door().string()) + " && exec " + Quoted(TORVANIX_BINARY) + " SERVE 0"};
    std::string error;
    ASSERT_TRUE(PtyStart(Server, options, error)) << error;
    TakePorts();
  }
  std::filesystem::path Door() const { return DoorDirectory; }
  // The doors' processes the server's lines name.
  std::vector<long> DoorProcesses() {
    std::vector<long> pids;
    const std::string screen = PtyScreenDump(Server);
    const std::string label = "(process ";
    for (size_t at = screen.find(label); at != std::string::npos; at = screen.find(label, at + 1))
      pids.push_back(std::stol(screen.substr(at + label.size())));
    return pids;
  }

  PtyTerminal& Call() {
    auto& caller = *Callers.emplace_back(std::make_unique<PtyTerminal>());
    PtyOptions options;
    options.Binary = TelnetClient;
    options.Arguments = {"127.0.0.1", std::to_string(Port)};
    options.Rows = 24;
    std::string error;
    EXPECT_TRUE(PtyStart(caller, options, error)) << error;
    return caller;
  }
  // A caller who gives his name and passes the title to the menu.
  PtyTerminal& CallAs(const std::string& name) {
    PtyTerminal& caller = Call();
    EXPECT_TRUE(Sees(caller, NamePrompt)) << PtyScreenDump(caller);
    PtyType(caller, name + "\r");
    ToTheMenu(caller);
    return caller;
  }

  // Feeds every terminal until done() holds; false on time-out.
  bool Until(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
      if (SteadyClock::now() >= end) return false;
      for (auto& caller : Callers) PtyPumpFor(*caller, 2ms);
      PtyPumpFor(Server, 2ms);
      if (Watcher.Pid > 0) PtyPumpFor(Watcher, 2ms);
    }
    return true;
  }
  bool Sees(PtyTerminal& term, const std::string& text) {
    return Until([&] { return PtyScreenShows(term, text); });
  }
  bool ServerSays(const std::string& text) {
    return Until([&] { return PtyScreenDump(Server).find(text) != std::string::npos; });
  }
  void WaitStill(PtyTerminal& caller) {
    std::string last;
    auto stillSince = SteadyClock::now();
    Until([&] {
      const std::string now = PtyScreenDump(caller);
      if (now != last) {
        last = now;
        stillSince = SteadyClock::now();
      }
      return SteadyClock::now() - stillSince >= Still;
    });
  }
  // The title: a space ends each of its holds, sent only once the screen
  // stands still, so that none reaches the menu.
  void ToTheMenu(PtyTerminal& caller) {
    const auto end = SteadyClock::now() + 30s;
    while (!PtyScreenShows(caller, MenuPrompt) && SteadyClock::now() < end) {
      WaitStill(caller);
      if (!PtyScreenShows(caller, MenuPrompt)) PtyType(caller, " ");
    }
    ASSERT_TRUE(PtyScreenShows(caller, MenuPrompt)) << PtyScreenDump(caller);
  }
  void StartWatch(const std::string& arguments) {
    std::string error;
    ASSERT_TRUE(WatchStart(Watcher, Door().string(), arguments, error)) << error;
  }
  std::vector<std::string> DropFileOf(int node) {
    return Lines(ReadAll(Door() / ("node" + std::to_string(node)) / "DOOR32.SYS"));
  }
  bool NodeGone(int node) {
    return Until(
        [&] { return !std::filesystem::exists(Door() / ("node" + std::to_string(node))); });
  }

  std::vector<std::string> ServeArguments{"SERVE", "0"};
  PtyTerminal Server;
  PtyTerminal Watcher;
  std::vector<std::unique_ptr<PtyTerminal>> Callers;
  std::filesystem::path DoorDirectory;
  bool OwnDoorDirectory = false;
  int Port = 0;
  int RloginPort = 0;
};

TEST_F(ServeTest, ACallerPlaysThroughTelnetAndTheSysopsByte255ArrivesOnce) {
  // The byte 255 reaches the line as itself only for a CP437 caller (a UTF-8
  // one gets the no-break space as U+00A0): this board's callers use BBS
  // terminals. The door reads TORVANIX.cfg at each call; the last line wins.
  std::ofstream(Door() / "TORVANIX.cfg", std::ios::binary | std::ios::app) << "CHARSET = CP437\r\n";
  PtyTerminal& caller = Call();
  ASSERT_TRUE(Sees(caller, NamePrompt)) << PtyScreenDump(caller);
  PtyType(caller, "Ann Lee\r");
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee is in the door")) << PtyScreenDump(Server);
  ToTheMenu(caller);

  // Enter works: it leaves the jackpots.
  PtyType(caller, "C");
  ASSERT_TRUE(Sees(caller, "Hundred Dollar")) << PtyScreenDump(caller);
  PtyType(caller, "\r");
  ASSERT_TRUE(Sees(caller, MenuPrompt)) << PtyScreenDump(caller);

  // The sysop's chat: a no-break space typed at the watcher is CP437's byte
  // 255, which the door doubles on the telnet line and the client shows
  // once (as the glyph of a byte that is not UTF-8). Sent alone, its IAC
  // would take the colour sequence after it for a command; escaped twice, it
  // would show twice.
  StartWatch("1");
  ASSERT_TRUE(Sees(Watcher, MenuPrompt)) << PtyScreenDump(Watcher);
  PtyType(Watcher, F7);
  ASSERT_TRUE(Sees(caller, "<Chat Mode Engaged>")) << PtyScreenDump(caller);
  PtyType(Watcher, "{\u00a0}");
  ASSERT_TRUE(Sees(caller, "}")) << PtyScreenDump(caller);
  const std::string shown = PtyScreenDump(caller);
  const size_t open = shown.find('{');
  ASSERT_NE(open, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(open, shown.find('}', open) - open + 1), "{\ufffd}") << shown;
  PtyType(Watcher, "\x1b");
  ASSERT_TRUE(Sees(caller, "<Chat Mode Ended>")) << PtyScreenDump(caller);
  PtyType(Watcher, DetachKey);
  ASSERT_TRUE(PtyWaitForExit(Watcher)) << PtyScreenDump(Watcher);
  PtyType(caller, "\r");

  // The game.
  PtyType(caller, "B");
  ASSERT_TRUE(Sees(caller, "Select Machine To Use")) << PtyScreenDump(caller);
  PtyType(caller, "1");
  ASSERT_TRUE(Sees(caller, CoinPrompt)) << PtyScreenDump(caller);
  PtyType(caller, "5");
  WaitStill(caller);
  ASSERT_TRUE(PtyScreenShows(caller, CoinPrompt)) << PtyScreenDump(caller);
  PtyType(caller, "Q");
  ASSERT_TRUE(Sees(caller, "play again")) << PtyScreenDump(caller);
  PtyType(caller, "n\r");

  // The door ends the call: the client sees the line closed, the server
  // says so and the node directory is gone.
  ASSERT_TRUE(Until([&] { return caller.Exited; })) << PtyScreenDump(caller);
  EXPECT_TRUE(PtyScreenShows(caller, "Connection closed by foreign host."))
      << PtyScreenDump(caller);
  EXPECT_TRUE(ServerSays("Node 1: Ann Lee has left the door (exit code 0)."))
      << PtyScreenDump(Server);
  EXPECT_FALSE(std::filesystem::exists(Door() / "node1"));
  std::string date;
  EXPECT_GE(StoredDollars(ReadAll(Door() / "TORVANIX.PLY"), "Ann Lee", date), 0);
}

TEST_F(ServeTest, TwoCallersAtOnceGetNodesOneAndTwoAndAFreedNodeIsTakenAgain) {
  PtyTerminal& ann = CallAs("Ann Lee");
  PtyTerminal& bob = CallAs("Bob Ray");
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee is in the door")) << PtyScreenDump(Server);
  ASSERT_TRUE(ServerSays("Node 2: Bob Ray is in the door")) << PtyScreenDump(Server);
  struct Case {
    int Node;
    const char* Name;
  };
  for (const Case& c : {Case{1, "Ann Lee"}, Case{2, "Bob Ray"}}) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> lines = DropFileOf(c.Node);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "2");  // a telnet socket
    EXPECT_EQ(lines[5], c.Name);
    EXPECT_EQ(lines[10], std::to_string(c.Node));
  }
  // Each door plays its own caller.
  PtyType(ann, "B");
  ASSERT_TRUE(Sees(ann, "Select Machine To Use")) << PtyScreenDump(ann);
  EXPECT_TRUE(PtyScreenShows(bob, MenuPrompt)) << PtyScreenDump(bob);
  EXPECT_FALSE(PtyScreenShows(bob, "Select Machine To Use")) << PtyScreenDump(bob);

  // Ann hangs up: her node is cleaned up and the next caller gets it while
  // Bob still plays on node 2.
  PtyStop(ann);
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee has left the door")) << PtyScreenDump(Server);
  EXPECT_TRUE(NodeGone(1));
  CallAs("Cy Dee");
  ASSERT_TRUE(ServerSays("Node 1: Cy Dee is in the door")) << PtyScreenDump(Server);
  EXPECT_EQ(DropFileOf(1).at(5), "Cy Dee");
  EXPECT_EQ(DropFileOf(2).at(5), "Bob Ray");
}

TEST_F(ServeTest, ACallerCutOffMidSpinKeepsHisDollars) {
  PtyTerminal& caller = CallAs("Ann Lee");
  PtyType(caller, "B");
  ASSERT_TRUE(Sees(caller, "Select Machine To Use")) << PtyScreenDump(caller);
  PtyType(caller, "1");
  ASSERT_TRUE(Sees(caller, CoinPrompt)) << PtyScreenDump(caller);
  WaitStill(caller);
  const std::string before = PtyScreenDump(caller);
  const long left = CoinsLeft(before);
  ASSERT_GT(left, 0) << before;
  // One coin: the reels turn (the screen changes) and the caller is gone at
  // once.
  PtyType(caller, "1");
  ASSERT_TRUE(Until([&] { return PtyScreenDump(caller) != before; })) << before;
  const std::string spinning = PtyScreenDump(caller);
  kill(caller.Pid, SIGKILL);
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee has left the door")) << PtyScreenDump(Server);
  EXPECT_TRUE(NodeGone(1));
  EXPECT_NE(ReadAll(Door() / "TORVANIX.ERR").find("Ann Lee Dropped Carrier"), std::string::npos);
  // The dollars saved are those shown less the coin, with what one line
  // pays: never the dollars from before the spin, as no line pays 1.
  std::string date;
  const long dollars = StoredDollars(ReadAll(Door() / "TORVANIX.PLY"), "Ann Lee", date);
  EXPECT_EQ(date, Today());
  const long pay = dollars - (left - 1);
  EXPECT_TRUE(std::count(std::begin(OneLinePays), std::end(OneLinePays), pay) == 1)
      << "saved " << dollars << " after " << left << " shown\n"
      << spinning;
}

// Stopped, the server hangs up the calls in the door as a board does: each
// door ends through its goodbye and its node directory goes.
TEST_F(ServeTest, StoppingTheServerHangsUpTheDoors) {
  PtyTerminal& caller = CallAs("Ann Lee");
  kill(Server.Pid, SIGTERM);
  ASSERT_TRUE(ServerSays("calls in the door hung up: 1.")) << PtyScreenDump(Server);
  EXPECT_TRUE(ServerSays("Node 1: Ann Lee has left the door (exit code 0)."))
      << PtyScreenDump(Server);
  EXPECT_TRUE(Until([&] { return caller.Exited; })) << PtyScreenDump(caller);
  EXPECT_TRUE(PtyWaitForExit(Server)) << PtyScreenDump(Server);
  EXPECT_EQ(PtyExitCode(Server), 0);
  EXPECT_FALSE(std::filesystem::exists(Door() / "node1"));
  EXPECT_NE(ReadAll(Door() / "TORVANIX.ERR").find("Ann Lee Dropped Carrier"), std::string::npos);
}

TEST_F(ServeTest, ThePromptSpeaksTelnetEditsTheNameAndLetsAHangUpGo) {
  RawCaller raw;
  ASSERT_TRUE(raw.Connect(Port));
  while (raw.Got.find(NamePrompt) == std::string::npos && raw.Pump(5000)) {
  }
  // The options the door's line agrees to are offered before the prompt.
  for (const char* offer :
       {"\xff\xfb\x01", "\xff\xfb\x03", "\xff\xfd\x03", "\xff\xfb\x00", "\xff\xfd\x00"}) {
    EXPECT_NE(raw.Got.find(offer), std::string::npos) << testing::PrintToString(raw.Got);
  }
  ASSERT_NE(raw.Got.find(NamePrompt), std::string::npos);
  raw.Got.clear();
  // An empty name asks again; a cursor key, a control byte and a negotiation
  // are not part of the name, Backspace is; the echo shows the same.
  raw.Send("\r\n");
  raw.Send(
      "Bo\x1b[Dx\x7f\x01\xff\xfb\x18"
      "b");
  // The refusal of the caller's offer comes where the offer was.
  const std::string expected = "\r\n" + NamePrompt +
                               "Box\b \b\xff\xfe\x18"
                               "b";
  while (raw.Got.size() < expected.size() && raw.Pump(5000)) {
  }
  EXPECT_EQ(raw.Got, expected);
  // A hang-up at the prompt: the server lets the call go and answers on.
  close(raw.Fd);
  raw.Fd = -1;
  ASSERT_TRUE(ServerSays("A caller hung up at the name prompt.")) << PtyScreenDump(Server);
  EXPECT_FALSE(std::filesystem::exists(Door() / "node1"));
  PtyTerminal& next = CallAs("Ann Lee");
  (void)next;
  EXPECT_TRUE(ServerSays("Node 1: Ann Lee is in the door")) << PtyScreenDump(Server);
}

// Killed with -9 under five calls, the server leaves its doors playing on
// (each node directory kept by its door's lock); once those calls end, the
// next server reclaims every directory at its start and gives node 1 again.
TEST_F(ServeTest, AfterTheServerIsKilledTheNextReusesTheNodesAndLeavesNoDirectory) {
  const char* names[] = {"Ann Lee", "Bob Ray", "Cy Dee", "Di Fox", "Ed Gil"};
  for (const char* name : names) CallAs(name);
  for (int node = 1; node <= 5; ++node) {
    ASSERT_TRUE(
        ServerSays("Node " + std::to_string(node) + ": " + names[node - 1] + " is in the door"))
        << PtyScreenDump(Server);
  }
  kill(Server.Pid, SIGKILL);
  ASSERT_TRUE(PtyWaitForExit(Server)) << PtyScreenDump(Server);
  // The doors play on without their server.
  PtyType(*Callers[0], "B");
  ASSERT_TRUE(Sees(*Callers[0], "Select Machine To Use")) << PtyScreenDump(*Callers[0]);
  for (int node = 1; node <= 5; ++node)
    EXPECT_TRUE(std::filesystem::exists(Door() / ("node" + std::to_string(node))));

  // Each caller hangs up: his door saves him and ends.
  const std::vector<long> doors = DoorProcesses();
  ASSERT_EQ(doors.size(), 5u) << PtyScreenDump(Server);
  for (auto& caller : Callers) PtyStop(*caller);
  ASSERT_TRUE(Until([&] { return std::none_of(doors.begin(), doors.end(), Running); }));
  Callers.clear();
  EXPECT_EQ(Count(ReadAll(Door() / "TORVANIX.ERR"), "Dropped Carrier"), 5u);

  RestartServer();
  for (int node = 1; node <= 5; ++node) {
    const std::string directory = "node" + std::to_string(node);
    EXPECT_TRUE(NodeGone(node)) << directory;
    EXPECT_TRUE(ServerSays("Node " + std::to_string(node) + ": its door is gone"))
        << PtyScreenDump(Server);
  }
  CallAs("Fay Hu");
  EXPECT_TRUE(ServerSays("Node 1: Fay Hu is in the door")) << PtyScreenDump(Server);
  for (int node = 2; node <= 5; ++node)
    EXPECT_FALSE(std::filesystem::exists(Door() / ("node" + std::to_string(node))));
}

class ServeRloginTest : public ServeTest {
 protected:
  ServeRloginTest() { ServeArguments = {"SERVE", "0", "--rlogin", "0"}; }
};

// Debian's rlogin client names the caller by its user name: no prompt, the
// door plays him on his socket (a plain line, no telnet) to the goodbye,
// and his dollars are stored under that name.
TEST_F(ServeRloginTest, TheCallerTheOpeningNamesPlaysToTheGoodbye) {
  auto& caller = *Callers.emplace_back(std::make_unique<PtyTerminal>());
  PtyOptions options;
  options.Binary = RloginClient;
  options.Arguments = {"-l", "Ann Lee", "-p", std::to_string(RloginPort), "127.0.0.1"};
  options.Rows = 24;
  std::string error;
  ASSERT_TRUE(PtyStart(caller, options, error)) << error;
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee is in the door (process ")) << PtyScreenDump(Server);
  EXPECT_TRUE(ServerSays(", by rlogin, terminal ")) << PtyScreenDump(Server);
  EXPECT_EQ(DropFileOf(1).at(0), "1");  // a plain line on the socket
  EXPECT_FALSE(PtyScreenShows(caller, NamePrompt)) << PtyScreenDump(caller);
  ToTheMenu(caller);

  PtyType(caller, "B");
  ASSERT_TRUE(Sees(caller, "Select Machine To Use")) << PtyScreenDump(caller);
  PtyType(caller, "1");
  ASSERT_TRUE(Sees(caller, CoinPrompt)) << PtyScreenDump(caller);
  PtyType(caller, "Q");
  ASSERT_TRUE(Sees(caller, "play again")) << PtyScreenDump(caller);
  PtyType(caller, "n\r");
  ASSERT_TRUE(Until([&] { return caller.Exited; })) << PtyScreenDump(caller);
  EXPECT_TRUE(ServerSays("Node 1: Ann Lee has left the door (exit code 0)."))
      << PtyScreenDump(Server);
  EXPECT_TRUE(NodeGone(1));
  std::string date;
  EXPECT_GE(StoredDollars(ReadAll(Door() / "TORVANIX.PLY"), "Ann Lee", date), 0);
  EXPECT_EQ(date, Today());
}

// The opening as RFC 1282 has it, on a socket of the test's own: the
// server answers with one NUL, and what follows is the door's (its title),
// with no telnet in it; an opening that names nobody is refused in a line.
TEST_F(ServeRloginTest, TheOpeningIsAnsweredWithANulAndTheDoorFollows) {
  RawCaller raw;
  ASSERT_TRUE(raw.Connect(RloginPort));
  raw.Send(std::string("\0root\0Cy Dee\0vt100/9600\0", 24));
  ASSERT_TRUE(ServerSays("Node 1: Cy Dee is in the door (process ")) << PtyScreenDump(Server);
  EXPECT_TRUE(ServerSays(", by rlogin, terminal vt100).")) << PtyScreenDump(Server);
  for (int i = 0; i < 200 && raw.Got.size() < 64 && raw.Pump(50); ++i) {
  }
  ASSERT_FALSE(raw.Got.empty());
  EXPECT_EQ(raw.Got[0], '\0');
  EXPECT_EQ(raw.Got.find('\xff'), std::string::npos) << testing::PrintToString(raw.Got);
  EXPECT_EQ(raw.Got.find(NamePrompt), std::string::npos);
  close(raw.Fd);
  raw.Fd = -1;
  EXPECT_TRUE(ServerSays("Node 1: Cy Dee has left the door")) << PtyScreenDump(Server);

  RawCaller nobody;
  ASSERT_TRUE(nobody.Connect(RloginPort));
  nobody.Send(std::string("\0root\0 \0vt100/9600\0", 19));
  for (int i = 0; i < 200 && nobody.Pump(50); ++i) {
  }
  EXPECT_EQ(nobody.Got, "Torvanix needs your name as the rlogin user name.\r\n");
  EXPECT_TRUE(ServerSays("was let go at the name prompt: an rlogin")) << PtyScreenDump(Server);
}

// A telnet caller on the same server still gets the prompt.
TEST_F(ServeRloginTest, TelnetIsAnsweredBesideIt) {
  CallAs("Bob Ray");
  EXPECT_TRUE(ServerSays("Node 1: Bob Ray is in the door")) << PtyScreenDump(Server);
}

// The same caller again, from a second telnet call and from a board's drop
// file in the same door directory, while his first call plays: each second
// call is told so and ends at once, logged, reading no record; the first
// plays on to its goodbye and stores his dollars, alone in the player file.
TEST_F(ServeTest, ACallerInTheDoorIsTurnedAwayFromASecondNodeAndFromABoardsDropFile) {
  PtyTerminal& ann = CallAs("Ann Lee");
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee is in the door")) << PtyScreenDump(Server);

  PtyTerminal& again = Call();
  ASSERT_TRUE(Sees(again, NamePrompt)) << PtyScreenDump(again);
  PtyType(again, "ann lee\r");
  EXPECT_TRUE(Sees(again, SeatTaken)) << PtyScreenDump(again);
  EXPECT_TRUE(ServerSays("Node 2: ann lee has left the door (exit code 0)."))
      << PtyScreenDump(Server);
  EXPECT_FALSE(PtyScreenShows(again, MenuPrompt)) << PtyScreenDump(again);

  // A board hands the door the same caller on its standard input and output.
  std::filesystem::create_directories(Door() / "board");
  std::ofstream(Door() / "board" / "DOOR.SYS", std::ios::binary)
      << "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAnn Lee\r\nTOWN\r\n"
         "\r\n\r\n\r\n20\r\n1\r\n01-01-2026\r\n1800\r\n30\r\nGR\r\n";
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  PtyTerminal board;
  PtyOptions options;
  options.Binary = "/bin/sh";
  options.Arguments = {"-c", "cd " + Quoted(Door().string()) + " && exec " +
                                 Quoted(TORVANIX_BINARY) + " board/DOOR.SYS"};
  options.LineFd = line[1];
  std::string error;
  ASSERT_TRUE(PtyStart(board, options, error)) << error;
  close(line[1]);
  std::string got;
  ASSERT_TRUE(Until([&] {
    PtyPumpFor(board, 2ms);
    char chunk[4096];
    const ssize_t n = recv(line[0], chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) got.append(chunk, static_cast<size_t>(n));
    return board.Exited && n == 0;
  })) << got;
  close(line[0]);
  EXPECT_NE(got.find(SeatTaken), std::string::npos) << got;
  EXPECT_EQ(PtyExitCode(board), 0);
  PtyStop(board);

  // The first call is untouched: it plays on and leaves by its goodbye.
  PtyType(ann, "B");
  ASSERT_TRUE(Sees(ann, "Select Machine To Use")) << PtyScreenDump(ann);
  PtyStop(ann);
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee has left the door")) << PtyScreenDump(Server);
  const std::string players = ReadAll(Door() / "TORVANIX.PLY");
  std::string date;
  EXPECT_GE(StoredDollars(players, "Ann Lee", date), 0);
  EXPECT_EQ(date, Today());
  EXPECT_EQ(CountOf(players, "Ann Lee"), 1);
  const std::string log = ReadAll(Door() / "TORVANIX.ERR");
  EXPECT_EQ(CountOf(log, "Ann Lee already in the door: a second call refused on "), 2) << log;
  for (const auto& entry : std::filesystem::directory_iterator(Door()))
    EXPECT_NE(entry.path().extension(), ".seat") << "left behind: " << entry.path().filename();
}

}  // namespace
}  // namespace torvanix::test
