// The idle waits: on the test host a wait is the test clock's wait and a
// sleep moves the test clock; on the real backend a wait sleeps on the
// caller's line (a socket pair behind FD:n) and ends early for a byte from
// the caller, a hang-up or a local key already waiting; a registered source
// is slept on and served in waits and pauses, and one removed is not.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/signals.h"
#include "drivers/testline.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;

std::vector<double> HookWaits;

void RecordWait(double seconds) {
  HookWaits.push_back(seconds);
}

class IdleTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    HookWaits.clear();
  }
};

TEST_F(IdleTest, OnTheTestHostAWaitIsTheClocksWaitAndASleepMovesTheClock) {
  for (double seconds : {0.02, 0.1, 0.5, 60.0}) {
    SCOPED_TRACE(seconds);
    HookWaits.clear();
    Clock.TestWaitHook = RecordWait;
    const double start = Clock.TestSeconds;
    IdleWaitForInput(seconds);
    EXPECT_EQ(HookWaits, std::vector<double>{seconds});
    EXPECT_EQ(Clock.TestSeconds, start);  // the hook stands in for the time passing
    IdleSleep(seconds);
    EXPECT_DOUBLE_EQ(Clock.TestSeconds, start + seconds);
    Clock.TestWaitHook = nullptr;
    IdleWaitForInput(seconds);
    EXPECT_DOUBLE_EQ(Clock.TestSeconds, start + 2 * seconds);
  }
}

// A wait for what is left of a hold's time can be asked for less than
// nothing: no time passes, and the clock never runs backwards.
TEST_F(IdleTest, OnTheTestHostNoTimeOrLessLeavesTheClock) {
  Clock.TestWaitHook = nullptr;
  for (double seconds : {0.0, -0.01, -1.0}) {
    SCOPED_TRACE(seconds);
    const double start = Clock.TestSeconds;
    IdleSleep(seconds);
    EXPECT_EQ(Clock.TestSeconds, start);
    IdleWaitForInput(seconds);
    EXPECT_EQ(Clock.TestSeconds, start);
  }
}

// Wakes a wait that has not come back after a long time (a hang, not a slow
// wait) through the line's wake-up descriptor, and tells that it had to.
class HangGuard {
 public:
  explicit HangGuard(int wakeFd) : WakeFd(wakeFd), Thread([this] { Watch(); }) {}
  ~HangGuard() { Stop(); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
  // True when the guard had to wake the wait.
  bool Stop() {
    {
      const std::lock_guard lock(Mutex);
      Done = true;
    }
    Changed.notify_one();
    if (Thread.joinable()) Thread.join();
    return Woke;
  }

 private:
  void Watch() {
    std::unique_lock lock(Mutex);
    if (Changed.wait_for(lock, 20s, [this] { return Done; })) return;
    Woke = true;
    const uint64_t one = 1;
    (void)!write(WakeFd, &one, sizeof one);
  }
  const int WakeFd;
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Done = false;
  bool Woke = false;
  std::thread Thread;
};

// The real backend with a headless console and a caller on port 1 through
// FD:n, n one end of a socket pair; Pair[0] is the caller's side.
class IdleLineTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Console = ConsoleState{};
    Idle.Backend = IdleBackend::Real;
    TestLine.Enabled = false;
  }
  void TearDown() override {
    Disconnect();
    DoorTest::TearDown();
  }
  void Connect() {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    Port.Devices[1] = "FD:" + std::to_string(Pair[1]);
    PortOpen(1, 0, 8, 0, 38400, 0);
    ASSERT_GE(PortWakeDescriptor(), 0);
  }
  void Disconnect() {
    PortReset();
    for (int& fd : Pair) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  void CallerSends(const std::string& bytes) {
    ASSERT_EQ(write(Pair[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Runs the wait on the test's own thread; false when only the guard ended
  // it. The guard's wake-up is taken back, so that it ends no later wait.
  static bool WaitReturnsByItself(double seconds) {
    HangGuard guard(PortWakeDescriptor());
    IdleWaitForInput(seconds);
    const bool woken = guard.Stop();
    if (woken) PortAvailable();
    return !woken;
  }
  int Pair[2] = {-1, -1};
};

TEST_F(IdleLineTest, AWaitEndsWhenTheCallerSendsOrHangsUp) {
  enum class Caller { SentBefore, SendsDuring, HangsUp, BoardSignals };
  struct Case {
    const char* Name;
    Caller Does;
  };
  const Case cases[] = {
      {"a byte sent before the wait", Caller::SentBefore},
      {"a byte sent while the wait sleeps", Caller::SendsDuring},
      {"the caller hangs up", Caller::HangsUp},
      {"the board sends SIGHUP while the wait sleeps", Caller::BoardSignals},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Disconnect();
    Connect();
    std::thread caller;
    if (c.Does == Caller::SentBefore) CallerSends("x");
    if (c.Does == Caller::SendsDuring) {
      caller = std::thread([this] {
        std::this_thread::sleep_for(100ms);
        CallerSends("x");
      });
    }
    if (c.Does == Caller::HangsUp) {
      close(Pair[0]);
      Pair[0] = -1;
    }
    if (c.Does == Caller::BoardSignals) {
      // The line's receive routine takes the signal from its descriptor.
      caller = std::thread([] {
        std::this_thread::sleep_for(100ms);
        kill(getpid(), SIGHUP);
      });
    }
    EXPECT_TRUE(WaitReturnsByItself(60));
    if (caller.joinable()) caller.join();
    if (c.Does == Caller::BoardSignals) {
      EXPECT_TRUE(HangUpSignalled.load());
      HangUpSignalled = false;
    }
    if (c.Does == Caller::HangsUp || c.Does == Caller::BoardSignals) {
      EXPECT_TRUE(PortCarrierLost());
    } else {
      EXPECT_EQ(PortAvailable(), 1);
      EXPECT_EQ(PortGetByte(), 'x');
    }
  }
}

// A wait with nothing due may be asked for an endless time: it sleeps (no
// number no timeout can hold) and still ends for the caller's byte.
TEST_F(IdleLineTest, AnEndlessWaitStillEndsForTheCaller) {
  Connect();
  for (double seconds : {std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(seconds);
    std::thread caller([this] {
      std::this_thread::sleep_for(100ms);
      CallerSends("x");
    });
    EXPECT_TRUE(WaitReturnsByItself(seconds));
    caller.join();
    EXPECT_EQ(PortAvailable(), 1);
    EXPECT_EQ(PortGetByte(), 'x');
    // Nothing more waits, and the line's wake-up is taken: the next round's
    // wait sleeps until its own byte.
    EXPECT_EQ(PortAvailable(), 0);
  }
}

TEST_F(IdleLineTest, ALocalKeyAlreadyWaitingEndsTheWaitAtOnce) {
  Connect();
  Console.Keys.push_back("x");
  EXPECT_TRUE(WaitReturnsByItself(60));
  EXPECT_EQ(Console.Keys.size(), 1u);  // the wait leaves the key to be read
  EXPECT_EQ(PortAvailable(), 0);
}

// What is left of a hold's time, read again after the hold's last check, can
// come out below nothing.
TEST_F(IdleLineTest, AWaitForNoTimeOrLessReturnsAtOnce) {
  Connect();
  for (double seconds : {0.0, 0.0004, -0.01}) {
    SCOPED_TRACE(seconds);
    EXPECT_TRUE(WaitReturnsByItself(seconds));
  }
}

// A local game (no line open): the hang-up signals reach the handler, and
// the wait sleeps with every signal let in, so that one coming at any moment
// ends it. Guarded, like the line's waits, by a thread that wakes a hung
// wait after a long time (with the signal again) and tells that it had to.
class IdleSignalTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Console = ConsoleState{};
    Idle.Backend = IdleBackend::Real;
    CatchHangUps();
  }
  void TearDown() override {
    HangUpSignalled = false;
    DoorTest::TearDown();
  }
  // Runs the wait; false when only the guard ended it. A board thread sends
  // SIGHUP to this thread after `signalAfter` when that is not negative.
  static bool WaitReturnsByItself(double seconds, std::chrono::milliseconds signalAfter) {
    const pthread_t waiter = pthread_self();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool guardWoke = false;
    std::thread guard([&] {
      std::unique_lock lock(mutex);
      if (signalAfter >= 0ms && !done.wait_for(lock, signalAfter, [&] { return finished; })) {
        pthread_kill(waiter, SIGHUP);
      }
      if (done.wait_for(lock, 20s, [&] { return finished; })) return;
      guardWoke = true;
      pthread_kill(waiter, SIGHUP);
    });
    IdleWaitForInput(seconds);
    {
      const std::lock_guard lock(mutex);
      finished = true;
    }
    done.notify_one();
    guard.join();
    return !guardWoke;
  }
};

TEST_F(IdleSignalTest, AHangUpEndsTheSleep) {
  // Sent while the wait sleeps.
  EXPECT_TRUE(WaitReturnsByItself(60, 100ms));
  EXPECT_TRUE(HangUpSignalled.load());
  // Come after the checks of the pass before and before the sleep: the
  // flag is set, and the wait does not sleep through it.
  HangUpSignalled = false;
  IdleWaitForInput(0);
  HangUpSignalled = true;
  EXPECT_TRUE(WaitReturnsByItself(60, -1ms));
}

// A hang-up the door has already seen (its checks let it stand: the call
// is ending) does not turn the waits into a spin.
TEST_F(IdleSignalTest, AHangUpAlreadySeenLetsTheWaitSleep) {
  HangUpSignalled = true;
  IdleWaitForInput(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitReturnsByItself(0.2, -1ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

// A source on one end of a socket pair, the test knocking on the other;
// what the waits did with it is counted.
struct SourceRecord {
  int Fd = -1;
  int Refreshes = 0;
  int ServeCalls = 0;
  int Knocks = 0;  // bytes the source's serve found and took
  bool Sysop = false;
};
SourceRecord Recorded;

int AddRecorded(std::span<PollSlot> room) {
  if (room.empty()) return 0;
  room[0] = PollSlot{Recorded.Fd};
  return 1;
}

void ServeRecorded(std::span<const PollSlot> slots) {
  ++Recorded.ServeCalls;
  for (const PollSlot& slot : slots) {
    char byte = 0;
    if (slot.Fd == Recorded.Fd && slot.Ready && read(slot.Fd, &byte, 1) == 1) ++Recorded.Knocks;
  }
}

void RefreshRecorded() {
  ++Recorded.Refreshes;
}

bool SysopRecorded() {
  return Recorded.Sysop;
}

constexpr IdleSource RecordedSource = {AddRecorded, ServeRecorded, RefreshRecorded, SysopRecorded};

class IdleSourceTest : public IdleSignalTest {
 protected:
  void SetUp() override {
    IdleSignalTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    Recorded = SourceRecord{Pair[1]};
  }
  void TearDown() override {
    IdleRemoveSource(&RecordedSource);
    close(Pair[0]);
    close(Pair[1]);
    IdleSignalTest::TearDown();
  }
  void Knock() { ASSERT_EQ(write(Pair[0], "k", 1), 1); }
  int Pair[2] = {-1, -1};
};

// Without its descriptor in the poll, each of these waits would sleep its
// whole minute, until the guard's signal.
TEST_F(IdleSourceTest, AKnockOnARegisteredSourceEndsTheWaitAndItsServeTakesIt) {
  IdleAddSource(&RecordedSource);
  for (bool during : {false, true}) {
    SCOPED_TRACE(during ? "a knock while the wait sleeps" : "a knock before the wait");
    Recorded = SourceRecord{Pair[1]};
    std::thread knocker;
    if (!during) Knock();
    if (during) {
      knocker = std::thread([this] {
        std::this_thread::sleep_for(100ms);
        Knock();
      });
    }
    EXPECT_TRUE(WaitReturnsByItself(60, -1ms));
    if (knocker.joinable()) knocker.join();
    EXPECT_EQ(Recorded.Refreshes, 1);
    EXPECT_EQ(Recorded.Knocks, 1);
  }
}

TEST_F(IdleSourceTest, PausesAndTheTestHostsWaitsServeTheSourceToo) {
  enum class Run { RealPause, TestClockPause, TestHostWait };
  struct Case {
    const char* Name;
    Run Does;
  };
  const Case cases[] = {
      {"a pause on the real clock", Run::RealPause},
      {"a pause on the test clock", Run::TestClockPause},
      {"a wait on the test host", Run::TestHostWait},
  };
  IdleAddSource(&RecordedSource);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Recorded = SourceRecord{Pair[1]};
    Knock();
    if (c.Does == Run::RealPause) ClockUseReal();
    if (c.Does != Run::RealPause) ClockUseTest(2026, 12, 23, 36000);
    if (c.Does == Run::TestHostWait) Idle.Backend = IdleBackend::Test;
    if (c.Does == Run::TestHostWait) {
      IdleWaitForInput(5);
    } else {
      IdleSleep(0.05);
    }
    EXPECT_EQ(Recorded.Refreshes, 1);
    EXPECT_EQ(Recorded.Knocks, 1);
  }
}

TEST_F(IdleSourceTest, ASourceIsTakenOnceAndARemovedOneIsLeftAlone) {
  Recorded.Sysop = true;
  EXPECT_FALSE(IdleSysopThere());
  IdleAddSource(&RecordedSource);
  IdleAddSource(&RecordedSource);
  EXPECT_TRUE(IdleSysopThere());
  Knock();
  IdleWaitForInput(0);
  EXPECT_EQ(Recorded.Refreshes, 1);  // once a wait, however often it was added
  EXPECT_EQ(Recorded.ServeCalls, 1);
  IdleRemoveSource(&RecordedSource);
  EXPECT_FALSE(IdleSysopThere());
  Knock();
  IdleWaitForInput(0);
  IdleSleep(0);
  EXPECT_EQ(Recorded.Refreshes, 1);
  EXPECT_EQ(Recorded.ServeCalls, 1);
  EXPECT_EQ(Idle.SourceCount, 0);
}

}  // namespace
}  // namespace torvanix::test
