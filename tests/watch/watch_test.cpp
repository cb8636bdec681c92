// The watch: its frames bring a watcher's copy of screen memory up to the
// door's whatever way the reads split them, and hold only what changed; its
// hello and key bytes; and the door's serving on a real socket in the test's
// directory: the socket's name and mode, the screen sent when it changed,
// the watcher's keys taken as local keys, a watcher that stops reading or
// leaves let go, the first four watchers taken and the rest told the node
// is full (a listing takes no place), the keys kept to their cap, the
// listing, which removes dead sockets and nothing else, and the waits woken
// by a watcher.
#include "watch/watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/systemlog.h"
#include "drivers/testline.h"
#include "game/game.h"
#include "shell/errortrap.h"
#include "shell/shell.h"
#include "shell/watchmain.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;

bool SameScreen(const ScreenMemory& a, const ScreenMemory& b) {
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      if (a.Cells[r][c].Char != b.Cells[r][c].Char || a.Cells[r][c].Attr != b.Cells[r][c].Attr) {
        return false;
      }
    }
  }
  return a.CursorRow == b.CursorRow && a.CursorColumn == b.CursorColumn &&
         a.CursorVisible == b.CursorVisible;
}

// A watcher's copy of the screen, fed bytes as reads would bring them.
struct Mirror {
  ScreenMemory Copy;
  std::string Pending;
  int Frames = 0;
  bool Refused = false;

  void Feed(std::string_view bytes) {
    Pending += bytes;
    size_t taken = 0;
    int frames = 0;
    Refused = Refused || !WatchApply(Pending, Copy, taken, frames);
    Pending.erase(0, taken);
    Frames += frames;
  }
  void FeedInPieces(const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece)
      Feed(std::string_view(bytes).substr(at, piece));
  }
};

class WatchProtocolTest : public DoorTest {};

TEST_F(WatchProtocolTest, EveryChangeReachesTheWatcherWhateverWayTheReadsSplitIt) {
  struct Change {
    const char* Name;
    std::function<void()> Make;
  };
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  const Change changes[] = {
      {"the blank screen", [] {}},
      {"printed text", [] { ScreenPrint("Choice -=> "); }},
      {"the status area", [] { ScreenWrite(24, 1, std::string(80, '\xdb'), 4); }},
      {"blinking bright colours", [] { ScreenWrite(10, 70, "WIN", 0x8F); }},
      {"every CP437 byte", [&] { ScreenWrite(2, 1, everyByte, 0x1E); }},
      {"a wrap pending", [] { ScreenMoveCursor(5, 80), ScreenPrint("x"); }},
      {"the cursor hidden", [] { ScreenShowCursor(false); }},
      {"the cursor moved alone", [] { ScreenMoveCursor(12, 40); }},
      {"the window cleared", [] { ScreenSetWindow(1, 23), ScreenClearWindow(); }},
      {"the bottom right cell", [] { ScreenWrite(25, 80, "\xdb", 0x71); }},
  };
  WatchShown shown;
  ScreenMemory before = Screen;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.Name);
    change.Make();
    const std::string frame = WatchFrame(Screen, shown);
    ASSERT_FALSE(frame.empty());
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, frame.size()}) {
      SCOPED_TRACE(piece);
      Mirror mirror{before};
      mirror.FeedInPieces(frame, piece);
      EXPECT_FALSE(mirror.Refused);
      EXPECT_EQ(mirror.Frames, 1);
      EXPECT_EQ(mirror.Pending, "");
      EXPECT_TRUE(SameScreen(mirror.Copy, Screen));
    }
    EXPECT_EQ(WatchFrame(Screen, shown), "");  // nothing changed since
    before = Screen;
  }
}

TEST_F(WatchProtocolTest, AFrameHoldsOnlyWhatChanged) {
  constexpr size_t Cursor = 4;
  constexpr size_t Header = 4;
  struct Case {
    const char* Name;
    std::function<void()> Make;
    size_t Size;
  };
  const Case cases[] = {
      {"nothing", [] {}, 0},
      {"one cell", [] { ScreenWrite(3, 3, "x", 7); }, Header + 2 + Cursor},
      {"two cells of a row, all between them",
       [] { ScreenWrite(3, 3, "y", 7), ScreenWrite(3, 70, "y", 7); }, Header + 2 * 68 + Cursor},
      {"a cell on each of two rows", [] { ScreenWrite(1, 1, "z", 7), ScreenWrite(25, 80, "z", 7); },
       2 * (Header + 2) + Cursor},
      {"a colour alone", [] { ScreenWrite(3, 3, "y", 0x4F); }, Header + 2 + Cursor},
      {"the cursor alone", [] { ScreenMoveCursor(9, 9); }, Cursor},
  };
  WatchShown shown;
  EXPECT_EQ(WatchFrame(Screen, shown).size(), ScreenRows * (Header + 2 * ScreenColumns) + Cursor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Make();
    EXPECT_EQ(WatchFrame(Screen, shown).size(), c.Size);
  }
}

TEST_F(WatchProtocolTest, RecordsThisProtocolDoesNotHaveAreRefused) {
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  const Case cases[] = {
      {"an unknown record", "Z"},
      {"row 0", std::string("C\0\1\1x\7", 6)},
      {"row 26", std::string("C\x1a\1\1x\7", 6)},
      {"no cells", std::string("C\1\1\0", 4)},
      {"cells past the row's end", std::string("C\1\x50\2xxxx", 8)},
      {"the cursor past column 81", "K\1\x52\1"},
      {"the cursor shown as 2", "K\1\1\2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Mirror mirror;
    mirror.Feed(c.Bytes);
    EXPECT_TRUE(mirror.Refused);
  }
}

TEST_F(WatchProtocolTest, TheHelloTellsTheCallAndNothingElseIsTakenForOne) {
  WatchCall call{"", 12, 4321, "Ann\tLee\n", " 59", "Five Dollar", "UTF-8"};
  const std::string hello = WatchHello(call);
  EXPECT_EQ(hello, "TORVANIX-WATCH 1\t12\t4321\tAnn Lee \t 59\tFive Dollar\tUTF-8\n");
  WatchCall read;
  ASSERT_TRUE(WatchParseHello(hello, read));
  EXPECT_EQ(read.Node, 12);
  EXPECT_EQ(read.Pid, 4321);
  EXPECT_EQ(read.Caller, "Ann Lee ");
  EXPECT_EQ(read.MinutesLeft, " 59");
  EXPECT_EQ(read.Machine, "Five Dollar");
  EXPECT_EQ(read.Charset, "UTF-8");
  // A door of before tells no character set.
  ASSERT_TRUE(WatchParseHello("TORVANIX-WATCH 1\t3\t9\tBo\t 5\t\n", read));
  EXPECT_EQ(read.Caller, "Bo");
  EXPECT_EQ(read.Charset, "");
  for (const char* line : {"TORVANIX-WATCH 2\t1\t2\ta\tb\tc\n", "TORVANIX-WATCH 1\t1\t2\ta\tb\n",
                           "TORVANIX-WATCH 1\tx\t2\ta\tb\tc\n",
                           "TORVANIX-WATCH 1\t1\t-2\ta\tb\tc\n", "SSH-2.0-OpenSSH\n"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(WatchParseHello(line, read));
  }
}

TEST_F(WatchProtocolTest, KeyBytesBecomeTheLocalKeyboardsKeys) {
  const std::string f7 = SpecialKey(ScanF7);
  const std::string f10 = SpecialKey(ScanF10);
  struct Case {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<std::string> Keys;
    std::string Partial;
  };
  const Case cases[] = {
      {"ordinary keys", {"ab\r"}, {"a", "b", "\r"}, ""},
      {"a special key", {f7}, {f7}, ""},
      {"a special key split over two reads",
       {"x" + f10.substr(0, 1), f10.substr(1)},
       {"x", f10},
       ""},
      {"a zero at the end waits", {"q" + f7.substr(0, 1)}, {"q"}, std::string(1, '\0')},
      {"a zero scan code", {std::string("\0\0", 2)}, {std::string("\0\0", 2)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string partial;
    std::deque<std::string> keys;
    for (const std::string& read : c.Reads) WatchTakeKeys(partial, read, keys);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), c.Keys);
    EXPECT_EQ(partial, c.Partial);
  }
}

// The door's side on a real socket in the test's directory; each client is
// a watcher, read without waiting.
class WatchServeTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Call.Lines[DropLine::PortNumber] = "3";
    Call.Lines[DropLine::Name] = "Ann Lee";
    Time.ShownMinutes = " 42";
    Game.MachineNumber = 2;
    WatchStart(".", WatchThisCall);
  }
  void TearDown() override {
    for (int fd : Clients) close(fd);
    WatchStop();
    DoorTest::TearDown();
  }
  // A pass of a wait on the test host.
  void Pass() { IdleWaitForInput(0); }
  static std::string OwnName(int node) {
    return "./" + WatchSocketName(node, static_cast<long>(getpid()));
  }
  // A watcher: connected, with its attach request sent.
  int Connect(const std::string& path) {
    const int fd = Knock(path);
    if (fd >= 0) Send(fd, std::string(WatchAttachRequest, sizeof WatchAttachRequest));
    return fd;
  }
  // A connection that asks nothing, as a listing's.
  int Knock(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << strerror(errno);
    Clients.push_back(fd);
    return fd;
  }
  // What the door has sent so far; closed is set at the end of the stream.
  static std::string Received(int fd, bool* closed = nullptr) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (closed != nullptr) *closed = n == 0;
      return bytes;
    }
  }
  // The hello taken off the front of bytes.
  static WatchCall TakeHello(std::string& bytes) {
    WatchCall call;
    const size_t end = bytes.find('\n');
    EXPECT_NE(end, std::string::npos);
    EXPECT_TRUE(WatchParseHello(bytes.substr(0, end + 1), call));
    bytes.erase(0, end + 1);
    return call;
  }
  static void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::vector<int> Clients;
};

TEST_F(WatchServeTest, TheSocketIsTheUsersAloneWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const mode_t old = umask(mask);
    WatchStart(".", WatchThisCall);
    Pass();
    EXPECT_EQ(umask(old), mask);  // the door's own umask is given back
    struct stat info {};
    ASSERT_EQ(lstat(OwnName(3).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
  }
}

TEST_F(WatchServeTest, ADoorThatCannotMakeItsSocketSaysSoOnceAndPlaysOn) {
  WatchStart("./no-such-directory", WatchThisCall);
  Pass();
  Pass();
  EXPECT_EQ(SystemLog.Lines,
            std::vector<std::string>{"no watch socket ./no-such-directory/" + OwnName(3).substr(2) +
                                     ": No such file or directory"});
  EXPECT_FALSE(std::filesystem::exists(OwnName(3)));
}

TEST_F(WatchServeTest, AWatcherIsSentTheHelloTheScreenThenWhatChangedWhenItChanged) {
  ScreenPrint("Welcome, Ann");
  Pass();
  const int watcher = Connect(OwnName(3));
  Pass();
  std::string bytes = Received(watcher);
  const WatchCall call = TakeHello(bytes);
  EXPECT_EQ(call.Node, 3);
  EXPECT_EQ(call.Pid, getpid());
  EXPECT_EQ(call.Caller, "Ann Lee");
  EXPECT_EQ(call.MinutesLeft, "42");
  EXPECT_EQ(call.Machine, "Five Dollar");
  Mirror mirror;
  mirror.Feed(bytes);
  EXPECT_TRUE(SameScreen(mirror.Copy, Screen));
  Pass();
  EXPECT_EQ(Received(watcher), "");  // nothing changed, nothing sent
  ScreenWrite(24, 76, " 41", 79);
  ScreenPrint("!");
  Pass();
  mirror.Feed(Received(watcher));
  EXPECT_EQ(mirror.Frames, 2);
  EXPECT_TRUE(SameScreen(mirror.Copy, Screen));
  EXPECT_FALSE(mirror.Refused);
}

TEST_F(WatchServeTest, AWatchersKeysAreTakenAsLocalKeys) {
  Pass();
  const int watcher = Connect(OwnName(3));
  Pass();
  Send(watcher, SpecialKey(ScanF7) + "x" + std::string(1, '\0'));
  Pass();
  EXPECT_EQ(std::vector<std::string>(Console.Keys.begin(), Console.Keys.end()),
            (std::vector<std::string>{SpecialKey(ScanF7), "x"}));
  Send(watcher, std::string(1, static_cast<char>(ScanF10)));
  Pass();
  EXPECT_EQ(Console.Keys.back(), SpecialKey(ScanF10));
}

// The watch tells what the description handed to it says, whatever the
// door's records hold; with none handed down, a call on node 0 and nothing
// more.
WatchCall BoardCall() {
  return WatchCall{"", 5, 0, "Bo Ray", "17", "Quarter"};
}

TEST_F(WatchServeTest, TheHelloTellsWhatTheDescriptionHandedDownSays) {
  struct Case {
    const char* Name;
    WatchDescribe Describe;
    WatchCall Told;
  };
  const Case cases[] = {
      {"a description", BoardCall, WatchCall{"", 5, 0, "Bo Ray", "17", "Quarter"}},
      {"none", nullptr, WatchCall{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WatchStart(".", c.Describe);
    Pass();
    const int watcher = Connect(OwnName(c.Told.Node));
    Pass();
    std::string bytes = Received(watcher);
    const WatchCall told = TakeHello(bytes);
    EXPECT_EQ(told.Node, c.Told.Node);
    EXPECT_EQ(told.Pid, getpid());
    EXPECT_EQ(told.Caller, c.Told.Caller);
    EXPECT_EQ(told.MinutesLeft, c.Told.MinutesLeft);
    EXPECT_EQ(told.Machine, c.Told.Machine);
  }
}

TEST_F(WatchServeTest, TheSocketTakesTheNodeOnceTheDoorKnowsIt) {
  Call.Lines[DropLine::PortNumber].clear();
  Pass();
  EXPECT_TRUE(std::filesystem::exists(OwnName(0)));
  const int early = Connect(OwnName(0));
  Pass();
  Received(early);
  Call.Lines[DropLine::PortNumber] = "7";
  Pass();
  EXPECT_FALSE(std::filesystem::exists(OwnName(0)));
  const int late = Connect(OwnName(7));
  ScreenPrint("both");
  Pass();
  std::string bytes = Received(late);
  EXPECT_EQ(TakeHello(bytes).Node, 7);
  EXPECT_NE(Received(early), "");  // the first watcher is still served
}

TEST_F(WatchServeTest, AWatcherThatStopsReadingOrLeavesIsLetGoAndTheDoorGoesOn) {
  enum class Watcher { StopsReading, HangsUp };
  for (Watcher does : {Watcher::StopsReading, Watcher::HangsUp}) {
    SCOPED_TRACE(does == Watcher::StopsReading ? "stops reading" : "hangs up");
    WatchStart(".", WatchThisCall);
    Pass();
    const int watcher = Connect(OwnName(3));
    Pass();
    ASSERT_EQ(Watch.Watchers.size(), 1u);
    if (does == Watcher::HangsUp) close(watcher), Clients.pop_back();
    // Every pass changes the whole screen; a send that waited for the
    // watcher would never come back.
    for (int pass = 0; pass < 2000 && !Watch.Watchers.empty(); ++pass) {
      ScreenWrite(1, 1, std::string(ScreenRows * ScreenColumns, static_cast<char>('a' + pass % 26)),
                  static_cast<uint8_t>(pass));
      Pass();
    }
    EXPECT_TRUE(Watch.Watchers.empty());
    EXPECT_NE(Connect(OwnName(3)), -1);  // the socket still takes watchers
    Pass();
    EXPECT_EQ(Watch.Watchers.size(), 1u);
  }
}

TEST_F(WatchServeTest, StopSendsTheLastScreenAndRemovesTheSocket) {
  Pass();
  const int watcher = Connect(OwnName(3));
  Pass();
  std::string bytes = Received(watcher);
  TakeHello(bytes);
  Mirror mirror;
  mirror.Feed(bytes);
  ScreenPrint("Closing the Torvanix door . . .");
  WatchStop();
  bool closed = false;
  mirror.Feed(Received(watcher, &closed));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(SameScreen(mirror.Copy, Screen));
  EXPECT_FALSE(std::filesystem::exists(OwnName(3)));
}

// A socket file left by a door that died: bound once, listened on no more.
void LeaveDeadSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST_F(WatchServeTest, AListingAsksEveryLiveDoorAndRemovesTheDeadOnes) {
  Pass();
  LeaveDeadSocket("./" + WatchSocketName(9, 1));
  // The listing waits for this door's hello, which the door's passes send.
  std::atomic<bool> done{false};
  std::vector<WatchCall> calls;
  std::thread lister([&] {
    calls = WatchListCalls(".");
    done = true;
  });
  const auto guard = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < guard) {
    Pass();
    std::this_thread::sleep_for(1ms);
  }
  lister.join();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Path, OwnName(3));
  EXPECT_EQ(calls[0].Node, 3);
  EXPECT_EQ(calls[0].Caller, "Ann Lee");
  EXPECT_EQ(calls[0].Machine, "Five Dollar");
  EXPECT_FALSE(std::filesystem::exists(WatchSocketName(9, 1)));
  // The listing asked and left: the door's next passes see it gone (the
  // lister may have closed just after the last pass above).
  const auto left = std::chrono::steady_clock::now() + 20s;
  while (!Watch.Watchers.empty() && std::chrono::steady_clock::now() < left) {
    Pass();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(Watch.Watchers.empty());
}

// The first four that ask get in; a fifth is given the hello and told the
// node is full, and so is its own WATCH. Connections that ask nothing (a
// listing's) take no place, and past three of them one is let go at once.
TEST_F(WatchServeTest, TheFirstFourWatchersGetInAndTheRestAreToldTheNodeIsFull) {
  Pass();
  const int listing = Knock(OwnName(3));
  std::vector<int> watchers;
  for (int i = 0; i < WatchMostWatchers; ++i) watchers.push_back(Connect(OwnName(3)));
  Pass();
  EXPECT_EQ(Watch.Watchers.size(), static_cast<size_t>(WatchMostWatchers));
  EXPECT_EQ(Watch.Knocking.size(), 1u);
  for (int fd : watchers) {
    std::string bytes = Received(fd);
    TakeHello(bytes);
    Mirror mirror;
    mirror.Feed(bytes);
    EXPECT_EQ(mirror.Frames, 1);
  }
  std::string bytes = Received(listing);
  EXPECT_EQ(TakeHello(bytes).Caller, "Ann Lee");
  EXPECT_EQ(bytes, "");  // a listing gets the hello alone

  const int fifth = Connect(OwnName(3));
  Pass();
  bool closed = false;
  bytes = Received(fifth, &closed);
  TakeHello(bytes);
  EXPECT_EQ(bytes, std::string(1, WatchFullRecord));
  EXPECT_TRUE(closed);
  EXPECT_EQ(Watch.Watchers.size(), static_cast<size_t>(WatchMostWatchers));

  // The WATCH command's own side hears the same.
  std::atomic<bool> done{false};
  WatchEnd end = WatchEnd::Detached;
  std::thread watcher([&] {
    WatchCall call;
    call.Path = OwnName(3);
    end = WatchAttach(call);
    done = true;
  });
  const auto guard = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < guard) {
    Pass();
    std::this_thread::sleep_for(1ms);
  }
  watcher.join();
  EXPECT_EQ(end, WatchEnd::Full);

  // One watcher leaves: the next that asks gets in.
  close(watchers[0]);
  Clients.erase(std::find(Clients.begin(), Clients.end(), watchers[0]));
  Pass();
  const int next = Connect(OwnName(3));
  Pass();
  EXPECT_EQ(Watch.Watchers.size(), static_cast<size_t>(WatchMostWatchers));
  bytes = Received(next, &closed);
  TakeHello(bytes);
  EXPECT_FALSE(closed);
  EXPECT_NE(bytes, std::string(1, WatchFullRecord));

  // Connections that ask nothing: three wait; with a fourth, the one that
  // waited longest is let go, so they never keep a watcher out.
  close(listing);
  Clients.erase(std::find(Clients.begin(), Clients.end(), listing));
  Pass();
  EXPECT_TRUE(Watch.Knocking.empty());
  std::vector<int> knocks;
  for (int i = 0; i <= WatchMostKnocking; ++i) {
    knocks.push_back(Knock(OwnName(3)));
    Pass();
  }
  EXPECT_EQ(Watch.Knocking.size(), static_cast<size_t>(WatchMostKnocking));
  for (size_t i = 0; i < knocks.size(); ++i) {
    SCOPED_TRACE(i);
    bytes = Received(knocks[i], &closed);
    EXPECT_EQ(TakeHello(bytes).Node, 3);
    EXPECT_EQ(closed, i == 0);
  }
}

// A caller who stopped reading holds a send for up to the stall's three
// minutes; all that while the watch is served (a watcher gets in and sees
// the screen), and the sysop's F10 from it gives the send up, and every
// send after it, so the door can send the caller back. It is no carrier
// loss.
TEST_F(WatchServeTest, ACallHeldByACallerWhoReadsNothingIsWatchedAndSentBack) {
  ConnectCaller();
  Shell.ReturnArmed = true;
  Port.SysopSendsBack = SysopSendsCallerBack;
  ScreenPrint("Spinning for Ann");
  TestLine.Stalled = true;
  int watcher = -1;
  std::string seen;
  Play({{.After = 1, .Then = [&] { watcher = Connect(OwnName(3)); }}, {.After = 1, .Then = [&] {
                                                                         seen = Received(watcher);
                                                                         Send(watcher,
                                                                              SpecialKey(ScanF10));
                                                                       }}});
  const double start = ClockNow();
  PortSend(std::string(2000, 'x'));
  const double held = ClockNow() - start;
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_LT(held, SendStallSeconds);
  EXPECT_GE(held, SysopGiveUpSeconds);
  WatchCall call = TakeHello(seen);
  EXPECT_EQ(call.Caller, "Ann Lee");
  Mirror mirror;
  mirror.Feed(seen);
  EXPECT_TRUE(SameScreen(mirror.Copy, Screen));
  EXPECT_EQ(std::count(Console.Keys.begin(), Console.Keys.end(), SpecialKey(ScanF10)), 1);
  EXPECT_FALSE(PortCarrierLost());
  const double after = ClockNow();
  PortSend("Returning to the board");
  EXPECT_EQ(ClockNow(), after);  // given up at once
}

// A paste into a watcher's terminal reaches the door's key queue only up to
// its cap; the rest is dropped, and the watcher stays.
TEST_F(WatchServeTest, AWatchersKeysWaitUpToTheirCap) {
  Pass();
  const int watcher = Connect(OwnName(3));
  Pass();
  Received(watcher);
  for (int i = 0; i < 20; ++i) {
    Send(watcher, std::string(1000, 'x'));
    Pass();
  }
  EXPECT_EQ(Console.Keys.size(), WatchMostKeys);
  EXPECT_EQ(Watch.Watchers.size(), 1u);
  Console.Keys.clear();
  Send(watcher, "y");
  Pass();
  EXPECT_EQ(std::vector<std::string>(Console.Keys.begin(), Console.Keys.end()),
            std::vector<std::string>{"y"});
}

// A name like a watch socket's on a file that is no socket is the sysop's
// own: the listing leaves it.
TEST_F(WatchServeTest, TheListingRemovesDeadSocketsAndNothingElse) {
  const std::string file = "./" + WatchSocketName(8, 1);
  const std::string dead = "./" + WatchSocketName(9, 1);
  WriteFile(file, "notes");
  LeaveDeadSocket(dead);
  std::filesystem::create_symlink(file, "./" + WatchSocketName(7, 1));
  EXPECT_TRUE(WatchListCalls(".").empty());
  EXPECT_EQ(ReadFile(file), "notes");
  EXPECT_TRUE(std::filesystem::is_symlink("./" + WatchSocketName(7, 1)));
  EXPECT_FALSE(std::filesystem::exists(dead));
}

// The node a drop file names is the node a watcher finds the call on: a
// DOOR32.SYS's node line (its port is always 1, so two callers on one
// board are two nodes), else the port number, which in a DOOR.SYS is its
// node line.
TEST_F(WatchServeTest, TheCallIsWatchedOnTheNodeItsDropFileNames) {
  struct Case {
    const char* Name;
    const char* DropFile;
    std::string Contents;
    int Node;
  };
  const std::string door32 =
      "2\r\n7\r\n115200\r\nHarbour BBS\r\n14\r\nAnn Lee\r\nAnn\r\n30\r\n45\r\n1\r\n";
  const Case cases[] = {
      {"a DOOR32.SYS of node 2", "DOOR32.SYS", door32 + "2\r\n", 2},
      {"a DOOR32.SYS of node 12, LF ends", "door32.sys",
       "1\n5\n38400\nB\n1\nAnn Lee\nAnn\n30\n45\n1\n12\n", 12},
      {"a DOOR32.SYS without its node line", "DOOR32.SYS", door32, 1},
      {"a DOOR.SYS", "DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WatchStop();
    ResetDoor();
    for (const Case& other : cases) std::filesystem::remove(other.DropFile);
    WriteFile(c.DropFile, c.Contents);
    Call.DropFilePath = UpperCase(c.DropFile);
    ReadDropFile();
    DetectDropFormat();
    WatchStart(".", WatchThisCall);
    Pass();
    const int watcher = Connect(OwnName(c.Node));
    Pass();
    std::string bytes = Received(watcher);
    EXPECT_EQ(TakeHello(bytes).Node, c.Node);
    EXPECT_EQ(Call.Lines[DropLine::PortNumber], "1");  // every one opens port 1
  }
}

// On the real backend the watch's descriptors are in the waits' poll: a
// watcher knocking ends a long wait, and its keys reach a pause's end.
TEST_F(WatchServeTest, OnTheRealHostAWatcherWakesTheWaitAndIsServedInPauses) {
  Pass();
  Console = ConsoleState{};
  Idle.Backend = IdleBackend::Real;
  ClockUseReal();
  const int watcher = Connect(OwnName(3));
  // Without the socket in the poll this wait would last its whole time and
  // take nobody.
  IdleWaitForInput(20);
  EXPECT_EQ(Watch.Watchers.size(), 1u);
  Received(watcher);
  Send(watcher, SpecialKey(ScanF10));
  IdleSleep(0.05);
  EXPECT_EQ(std::vector<std::string>(Console.Keys.begin(), Console.Keys.end()),
            std::vector<std::string>{SpecialKey(ScanF10)});
  const int second = Connect(OwnName(3));
  IdleSleep(0.05);
  EXPECT_EQ(Watch.Watchers.size(), 2u);
  std::string bytes = Received(second);
  EXPECT_EQ(TakeHello(bytes).Caller, "Ann Lee");
}

}  // namespace
}  // namespace torvanix::test
