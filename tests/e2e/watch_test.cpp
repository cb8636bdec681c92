// `torvanix WATCH` of the real binary: a remote call (the caller on a
// socket, the door on a pseudo-terminal of its own) watched from a second
// pseudo-terminal. The watcher shows rows 1 to 23 as the caller sees them and
// the status area under them; its F7 starts the chat both ways and its F10
// sends the caller back; its detach key (or a signal to go) leaves the call
// running and the watcher's terminal as it was. Two calls in one directory
// are listed. Four watchers get in and a fifth is told the node is full; a
// paste does not hold a watcher's detach key.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/cp437.h"
#include "tests/e2e/caller_terminal.h"
#include "tests/e2e/door_calls.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int SharedRows = 23;
constexpr auto Still = 400ms;       // a screen unchanged this long is waiting
const std::string F7 = "\x1b[18~";  // as an xterm sends them
const std::string F10 = "\x1b[21~";
const std::string DetachKey = "\x1d";

std::string DoorSys(const std::string& node, const std::string& name) {
  return "COM1:\r\n38400\r\n8\r\n" + node + "\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n" + name +
         "\r\nTOWN\r\n\r\n\r\n\r\n20\r\n1\r\n01-01-2026\r\n3600\r\n60\r\nGR\r\n";
}

// The terminal as the watcher found it: line editing and echo back, the
// normal screen, the cursor shown.
// The terminal as it was: judged once the watcher's last output is read
// (its exit can be seen before that).
bool Restored(const PtyTerminal& term) {
  const tcflag_t modes = ECHO | ICANON;
  return term.SettingsValid && (term.Settings.c_lflag & modes) == modes && !term.AltScreen &&
         term.CursorVisible;
}

// A door and its caller.
struct Node {
  PtyTerminal Door;
  CallerTerminal Caller;
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvanix-watch-XXXXXX";
    Files = mkdtemp(pattern);
    Write("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=60\r\nHOWHARD=EASY\r\n");
    Write("DOOR.SYS", DoorSys("1", "Ann Lee"));
  }
  void TearDown() override {
    Nodes.clear();
    std::filesystem::remove_all(Files);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Files / name, std::ios::binary) << bytes;
  }

  // The first door gets a directory of its own with the files; any later
  // one is started in that same directory on its own drop file.
  Node& StartCall(const std::string& node = "", const std::string& name = "") {
    auto& call = *Nodes.emplace_back(std::make_unique<Node>());
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    call.Caller.Fd = pair[0];
    PtyOptions options;
    options.LineFd = pair[1];
    if (node.empty()) {
      options.Binary = TORVANIX_BINARY;
      options.Arguments = {"DOOR.SYS"};
      for (const char* file : {"TORVANIX.cfg", "DOOR.SYS"}) {
        options.FilesToCopy.push_back((Files / file).string());
      }
      options.FilesToCopy.push_back(std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS");
    } else {
      const std::filesystem::path dir = std::filesystem::path(DoorDirectory()) / ("node" + node);
      std::filesystem::create_directory(dir);
      std::ofstream(dir / "DOOR.SYS", std::ios::binary) << DoorSys(node, name);
      options.Binary = "/bin/sh";
      options.Arguments = {"-c", "cd " + Quoted(DoorDirectory()) + " && exec " +
                                     Quoted(TORVANIX_BINARY) + " node" + node + "/DOOR.SYS"};
    }
    std::string error;
    EXPECT_TRUE(PtyStart(call.Door, options, error)) << error;
    close(pair[1]);
    return call;
  }
  std::string DoorDirectory() const { return Nodes.front()->Door.Directory; }

  // `torvanix WATCH` with its arguments, run in the doors' directory.
  void StartWatch(const std::string& arguments = "") { StartWatchOn(Watcher, arguments); }
  void StartWatchOn(PtyTerminal& term, const std::string& arguments) {
    std::string error;
    ASSERT_TRUE(WatchStart(term, DoorDirectory(), arguments, error)) << error;
  }

  // Feeds every terminal until done() holds; false on time-out.
  bool Until(const std::function<bool()>& done, std::chrono::seconds timeout = 15s) {
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
      if (SteadyClock::now() >= end) return false;
      for (auto& node : Nodes) {
        node->Caller.Pump();
        PtyPumpFor(node->Door, 2ms);
      }
      PtyPumpFor(Watcher, 5ms);
      for (auto& other : Others) PtyPumpFor(*other, 1ms);
    }
    return true;
  }
  bool CallerSees(Node& call, const std::string& text) {
    return Until([&] { return call.Caller.Shows(text); });
  }
  bool WatcherSees(const std::string& text) {
    return Until([&] { return PtyScreenShows(Watcher, text); });
  }
  // The title: a space ends each of its holds. One is sent only once the
  // caller's screen stands still (the title holds); a space the title does
  // not take would reach a later prompt and move the text on.
  void ToTheMenu(Node& call) {
    const auto end = SteadyClock::now() + 30s;
    while (!call.Caller.Shows("Choice -=>") && SteadyClock::now() < end) {
      WaitStill(call);
      if (!call.Caller.Shows("Choice -=>")) call.Caller.Send(" ");
    }
    ASSERT_TRUE(call.Caller.Shows("Choice -=>"));
  }
  void WaitStill(Node& call) {
    std::string last;
    auto stillSince = SteadyClock::now();
    Until([&] {
      std::string now;
      for (int row = 1; row <= CallerRows; ++row) now += call.Caller.Row(row);
      if (now != last) {
        last = now;
        stillSince = SteadyClock::now();
      }
      return SteadyClock::now() - stillSince >= Still;
    });
  }
  bool RowShows(int row, const std::string& text) {
    return Until([&] { return PtyRowText(Watcher, row).find(text) != std::string::npos; });
  }
  // The rows where the watcher's text differs from the caller's.
  std::string Differences(Node& call) {
    std::string diff;
    for (int row = 1; row <= SharedRows; ++row) {
      const std::string caller = call.Caller.Row(row);
      const std::string watcher = PtyRowText(Watcher, row);
      if (caller != watcher) {
        diff += "row " + std::to_string(row) + ": caller '" + caller + "'\n        watcher '" +
                watcher + "'\n";
      }
    }
    return diff;
  }
  void ExpectRowsAlike(Node& call) {
    Until([&] { return Differences(call).empty(); });
    EXPECT_EQ(Differences(call), "") << PtyScreenDump(Watcher);
  }

  std::filesystem::path Files;
  std::vector<std::unique_ptr<Node>> Nodes;
  PtyTerminal Watcher;
  std::vector<std::unique_ptr<PtyTerminal>> Others;  // more watchers at once
};

TEST_F(WatchTest, TheWatcherIsTheSysopConsoleWhileAttached) {
  Node& call = StartCall();
  ToTheMenu(call);
  StartWatch();  // the one call here: attached at once
  ASSERT_TRUE(WatcherSees("Ctrl-] or Ctrl-C detaches")) << PtyScreenDump(Watcher);
  // The hint covers the whole row it stands on: nothing of the status line
  // shows beside it.
  const std::string hintRow = PtyRowText(Watcher, 25);
  if (hintRow.find("detaches") != std::string::npos) {
    EXPECT_EQ(hintRow.find("BBS"), std::string::npos) << hintRow;
  }
  ASSERT_TRUE(WatcherSees("Choice -=>")) << PtyScreenDump(Watcher);
  ExpectRowsAlike(call);
  // The status area under the mirror, its last row once the hint gives it
  // back, with nothing of the hint left on it.
  EXPECT_TRUE(Until([&] { return PtyRowText(Watcher, 25).find("detaches") == std::string::npos; }))
      << PtyScreenDump(Watcher);
  EXPECT_EQ(PtyRowText(Watcher, 25).find("goes on"), std::string::npos) << PtyScreenDump(Watcher);
  EXPECT_TRUE(RowShows(24, "Ann Lee")) << PtyScreenDump(Watcher);
  EXPECT_TRUE(RowShows(24, "Time left -=>")) << PtyScreenDump(Watcher);
  EXPECT_TRUE(RowShows(25, "<F10>=")) << PtyScreenDump(Watcher);

  // F7: the chat, both ways.
  PtyType(Watcher, F7);
  ASSERT_TRUE(CallerSees(call, "<Chat Mode Engaged>"));
  ASSERT_TRUE(WatcherSees("<Chat Mode Engaged>"));
  call.Caller.Send("hello sysop");
  EXPECT_TRUE(WatcherSees("hello sysop")) << PtyScreenDump(Watcher);
  PtyType(Watcher, "hi caller");
  EXPECT_TRUE(CallerSees(call, "hi caller"));
  PtyType(Watcher, "\x1b");
  ASSERT_TRUE(CallerSees(call, "<Chat Mode Ended>"));
  ASSERT_TRUE(WatcherSees("<Chat Mode Ended>"));
  call.Caller.Send("\r");

  // Detached by Ctrl-C, as by Ctrl-], the watcher ends and the call goes on.
  PtyType(Watcher, "\x03");
  ASSERT_TRUE(PtyWaitForExit(Watcher)) << PtyScreenDump(Watcher);
  EXPECT_EQ(PtyExitCode(Watcher), 0);
  EXPECT_TRUE(PtyScreenShows(Watcher, "the call goes on")) << PtyScreenDump(Watcher);
  EXPECT_TRUE(Until([&] { return Restored(Watcher); })) << PtyScreenDump(Watcher);
  call.Caller.Send("C");
  EXPECT_TRUE(CallerSees(call, "Hundred Dollar"));
  call.Caller.Send("\r");
  ASSERT_TRUE(CallerSees(call, "Choice -=>"));
  EXPECT_FALSE(call.Door.Exited);

  // Attached again by node: F10 sends the caller back.
  StartWatch("1");
  ASSERT_TRUE(WatcherSees("Choice -=>")) << PtyScreenDump(Watcher);
  PtyType(Watcher, F10);
  EXPECT_TRUE(CallerSees(call, "has requested that you"));
  EXPECT_TRUE(Until([&] { return call.Door.Exited; })) << PtyScreenDump(call.Door);
  EXPECT_EQ(PtyExitCode(call.Door), 0);
  ASSERT_TRUE(PtyWaitForExit(Watcher)) << PtyScreenDump(Watcher);
  EXPECT_TRUE(PtyScreenShows(Watcher, "The call on node 1 has ended.")) << PtyScreenDump(Watcher);
  EXPECT_FALSE(std::filesystem::exists(DoorDirectory() + "/.torvanix-1-" +
                                       std::to_string(call.Door.Pid) + ".watch"));
}

TEST_F(WatchTest, TwoCallsInOneDirectoryAreListedAndEitherIsWatchedByNode) {
  Node& ann = StartCall();
  Node& bob = StartCall("2", "Bob Ray");
  ToTheMenu(ann);
  ToTheMenu(bob);
  ann.Caller.Send("B");
  ASSERT_TRUE(CallerSees(ann, "Select Machine To Use"));
  ann.Caller.Send("2");
  ASSERT_TRUE(CallerSees(ann, "Of Coins To Insert"));

  StartWatch();
  ASSERT_TRUE(PtyWaitForExit(Watcher)) << PtyScreenDump(Watcher);
  EXPECT_EQ(PtyExitCode(Watcher), 0);
  const std::string listing = PtyScreenDump(Watcher);
  EXPECT_NE(listing.find("Node  Caller"), std::string::npos) << listing;
  EXPECT_NE(listing.find("   1  Ann Lee"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Five Dollar"), std::string::npos) << listing;
  EXPECT_NE(listing.find("   2  Bob Ray"), std::string::npos) << listing;
  EXPECT_NE(listing.find("`torvanix WATCH N`"), std::string::npos) << listing;

  StartWatch("2");
  ASSERT_TRUE(WatcherSees("Choice -=>")) << PtyScreenDump(Watcher);
  ExpectRowsAlike(bob);
  EXPECT_TRUE(RowShows(24, "Bob Ray")) << PtyScreenDump(Watcher);
  PtyType(Watcher, DetachKey);
  ASSERT_TRUE(PtyWaitForExit(Watcher));

  // A watcher told to go leaves as by its detach key.
  StartWatch("1");
  ASSERT_TRUE(WatcherSees("Of Coins To Insert")) << PtyScreenDump(Watcher);
  kill(Watcher.Pid, SIGTERM);
  ASSERT_TRUE(PtyWaitForExit(Watcher)) << PtyScreenDump(Watcher);
  EXPECT_EQ(PtyExitCode(Watcher), 0);
  EXPECT_TRUE(Until([&] { return Restored(Watcher); })) << PtyScreenDump(Watcher);
  EXPECT_FALSE(ann.Door.Exited);
  EXPECT_FALSE(bob.Door.Exited);
}

// Four watchers at once, each attached: a fifth is told the node is full,
// exits with 1 and says nothing of the call's end. A paste into a watcher
// goes to the door only as far as it is taken, the rest dropped, and the
// detach key after it still detaches; the call goes on throughout.
TEST_F(WatchTest, FourWatchersGetInAFifthIsToldTheNodeIsFullAndAPasteHoldsNoWatcher) {
  Node& call = StartCall();
  ToTheMenu(call);
  for (int i = 0; i < 4; ++i) {
    PtyTerminal& term = *Others.emplace_back(std::make_unique<PtyTerminal>());
    StartWatchOn(term, "1");
    ASSERT_TRUE(Until([&] { return PtyScreenShows(term, "Choice -=>"); })) << PtyScreenDump(term);
  }
  StartWatch("1");
  ASSERT_TRUE(Until([&] { return Watcher.Exited; })) << PtyScreenDump(Watcher);
  EXPECT_EQ(PtyExitCode(Watcher), 1);
  EXPECT_TRUE(PtyScreenShows(Watcher, "Node 1 already has 4 watchers")) << PtyScreenDump(Watcher);
  EXPECT_FALSE(PtyScreenShows(Watcher, "has ended")) << PtyScreenDump(Watcher);

  PtyTerminal& paster = *Others.front();
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(PtyType(paster, chunk));
    for (auto& other : Others) PtyPumpFor(*other, 1ms);
  }
  PtyType(paster, DetachKey);
  ASSERT_TRUE(Until([&] { return paster.Exited; })) << PtyScreenDump(paster);
  EXPECT_EQ(PtyExitCode(paster), 0);
  EXPECT_TRUE(PtyScreenShows(paster, "the call goes on")) << PtyScreenDump(paster);
  EXPECT_TRUE(Until([&] { return Restored(paster); })) << PtyScreenDump(paster);
  EXPECT_FALSE(call.Door.Exited);
  for (size_t i = 1; i < Others.size(); ++i) {
    PtyType(*Others[i], DetachKey);
    ASSERT_TRUE(Until([&] { return Others[i]->Exited; })) << PtyScreenDump(*Others[i]);
    EXPECT_EQ(PtyExitCode(*Others[i]), 0);
  }
  EXPECT_FALSE(call.Door.Exited);
}

}  // namespace
}  // namespace torvanix::test
