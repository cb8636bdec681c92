// The line driver over real lines: the door's reading of a socket pair (an
// inherited descriptor), its wake-ups, a paste while the door draws, carrier loss by hang-up and by
// signal, XOFF and XON on the wire, sends that never hang on a peer that does not read, and a
// serial device (a pseudo-terminal) at the open's rate, put back as it was at the close.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "door/text.h"
#include "drivers/idle.h"
#include "drivers/line.h"
#include "drivers/platform.h"
#include "drivers/port.h"
#include "drivers/process.h"
#include "drivers/signals.h"
#include "drivers/testline.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;

// Ends a test that hangs, instead of leaving it to the test runner.
class Watchdog {
 public:
  Watchdog() : Thread([this] { Watch(); }) {}
  ~Watchdog() {
    Done = true;
    Thread.join();
  }

 private:
  void Watch() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!Done) {
      if (std::chrono::steady_clock::now() > end) {
        std::fputs("a line test hung\n", stderr);
        std::abort();
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::atomic<bool> Done{false};
  std::thread Thread;
};

// Polls until done() holds, at most five seconds, the door looking at the
// line (as its waits do) before each check.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    if (Port.Line != nullptr) Port.Line->TakeWakeUps();
    if (done()) break;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What the peer reads within a time (or until it has `enough`).
std::string PeerReads(int fd, std::chrono::milliseconds time, size_t enough = std::string::npos) {
  std::string bytes;
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end && bytes.size() < enough) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

void PeerWrites(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class PortLineTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TestLine.Enabled = false;
    Idle.Backend = IdleBackend::Real;
  }
  void TearDown() override {
    PortReset();
    for (int fd : Pair)
      if (fd >= 0) close(fd);
    DoorTest::TearDown();
  }
  // A caller on port 1 through FD:n, n one end of a socket pair; Pair[0] is
  // the caller's side.
  void ConnectSocket(int flowMode = 3) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    Port.Devices[1] = "FD:" + std::to_string(Pair[1]);
    PortOpen(1, 0, 8, 0, 38400, flowMode);
    PortSetCarrierMode(1);
  }
  // Fills the caller's side until the line takes no more.
  void FillTheLine() {
    const int size = 4096;
    setsockopt(Pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    const std::string chunk(4096, 'f');
    while (send(Pair[1], chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
  }
  static std::string ReadRing() {
    std::string bytes;
    while (PortAvailable() != 0) bytes += static_cast<char>(PortGetByte());
    return bytes;
  }
  int Pair[2] = {-1, -1};
  Watchdog Guard;
};

TEST_F(PortLineTest, WhatThePeerSendsIsStoredAndWakesTheWaits) {
  ConnectSocket();
  ASSERT_GE(PortWakeDescriptor(), 0);
  PeerWrites(Pair[0], "hello");
  pollfd wake{PortWakeDescriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&wake, 1, 5000), 1);
  std::string got;
  EXPECT_TRUE(Eventually([&] {
    got += ReadRing();
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, "hello");
  // Once the bytes are read, the wake-up is taken back: an idle wait sleeps.
  EXPECT_EQ(PortAvailable(), 0);
  EXPECT_EQ(poll(&wake, 1, 0), 0);
  EXPECT_FALSE(PortCarrierLost());
}

TEST_F(PortLineTest, PeerHangingUpIsCarrierLoss) {
  ConnectSocket();
  close(Pair[0]);
  Pair[0] = -1;
  EXPECT_TRUE(Eventually([] { return PortCarrierLost(); }));
  PortSend("nobody there");  // gives up at once, nothing hangs
}

TEST_F(PortLineTest, FloodGetsOneXoffOnTheWireAndReadsBringTheXon) {
  ConnectSocket(1);
  PeerWrites(Pair[0], std::string(1600, 'a'));
  EXPECT_TRUE(Eventually([] { return Port.Fill.load() == 1600; }));
  EXPECT_EQ(PeerReads(Pair[0], 100ms), std::string(1, static_cast<char>(Xoff)));
  for (int i = 0; i < 1600 - ReleaseThreshold; ++i) PortGetByte();
  EXPECT_EQ(PeerReads(Pair[0], 20ms), "");
  PortGetByte();
  EXPECT_EQ(PeerReads(Pair[0], 100ms), std::string(1, static_cast<char>(Xon)));
}

TEST_F(PortLineTest, EveryByteReachesAPeerThatReadsInOrder) {
  ConnectSocket();
  std::string text;
  for (int i = 0; i < 300000; ++i) text += static_cast<char>('A' + i % 23);
  std::string got;
  std::thread peer([&] { got = PeerReads(Pair[0], 5000ms, text.size()); });
  PortSend(text);
  peer.join();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST_F(PortLineTest, PeerXoffOnTheWireHoldsTheSendUntilItsXon) {
  ConnectSocket();
  PeerWrites(Pair[0], std::string(1, static_cast<char>(Xoff)));
  ASSERT_TRUE(Eventually([] { return Port.PeerPaused.load(); }));
  std::thread peer([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(PeerReads(Pair[0], 50ms), "");  // nothing while paused
    PeerWrites(Pair[0], std::string(1, static_cast<char>(Xon)));
  });
  PortSend("after");
  peer.join();
  EXPECT_EQ(PeerReads(Pair[0], 100ms), "after");
}

// A caller on the other end of the socket pair who pastes while the door
// draws: it reads the door's output, and stops sending at the door's XOFF
// until its XON, as a terminal does.
class PastingCaller {
 public:
  PastingCaller(int fd, std::string paste)
      : Fd(fd), Paste(std::move(paste)), Reader([this] { Read(); }), Writer([this] { Write(); }) {}
  // Waits until `screen` bytes of the door's own came, then ends both sides.
  void Finish(size_t screen) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (Screen.size() < screen && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    Done = true;
    Writer.join();
    Reader.join();
  }
  std::string Screen;  // what the door sent, its XOFF and XON left out
  int Xoffs = 0;
  int Xons = 0;

 private:
  void Read() {
    char chunk[4096];
    while (!Done) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = read(Fd, chunk, sizeof chunk);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) Note(chunk[i]);
    }
  }
  void Note(char c) {
    if (c == static_cast<char>(Xoff) || c == static_cast<char>(Xon)) {
      ++(c == static_cast<char>(Xoff) ? Xoffs : Xons);
      Paused = c == static_cast<char>(Xoff);
      return;
    }
    Screen += c;
  }
  void Write() {
    size_t done = 0;
    while (done < Paste.size() && !Done) {
      pollfd p{Fd, POLLOUT, 0};
      if (Paused || poll(&p, 1, 5) <= 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const ssize_t n = send(Fd, Paste.data() + done, std::min<size_t>(4096, Paste.size() - done),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  int Fd;
  std::string Paste;
  std::atomic<bool> Paused{false};
  std::atomic<bool> Done{false};
  std::thread Reader;
  std::thread Writer;
};

// 1 MiB pasted while the door draws a long screen: the send reads the line
// as it draws, the ring fills and the door sends its one XOFF, the kernel
// holds the rest; the door's reads then bring the one XON, and keep up from
// there. Nothing is lost and every byte comes in order.
TEST_F(PortLineTest, APasteWhileTheDoorDrawsLosesNothingWithOneXoffAndOneXon) {
  ConnectSocket(1);
  std::string paste;
  for (int i = 0; i < (1 << 20); ++i) paste += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  std::string screen;
  for (int i = 0; i < 200000; ++i) screen += i % 80 == 79 ? '\n' : static_cast<char>('0' + i % 10);
  PastingCaller caller(Pair[0], paste);
  std::this_thread::sleep_for(10ms);  // the paste is under way when the drawing starts
  PortSend(screen);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (got.size() < paste.size() && std::chrono::steady_clock::now() < end) {
    if (PortAvailable() != 0) {
      got += static_cast<char>(PortGetByte());
    } else {
      IdleWaitForInput(1);
    }
  }
  caller.Finish(screen.size());
  EXPECT_EQ(got.size(), paste.size());
  EXPECT_TRUE(got == paste);
  EXPECT_TRUE(caller.Screen == screen);
  EXPECT_EQ(caller.Xoffs, 1);
  EXPECT_EQ(caller.Xons, 1);
}

// A send blocked on a peer that reads nothing gives up on each way the call
// can end.
TEST_F(PortLineTest, BlockedSendGivesUpWhenThePeerHangsUp) {
  ConnectSocket();
  FillTheLine();
  std::thread peer([&] {
    std::this_thread::sleep_for(100ms);
    shutdown(Pair[0], SHUT_RDWR);
  });
  PortSend(std::string(100000, 'x'));
  peer.join();
  EXPECT_TRUE(PortCarrierLost());
}

TEST_F(PortLineTest, BlockedSendGivesUpOnAHangUpSignal) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    PortReset();
    for (int& fd : Pair) close(fd);
    ConnectSocket();
    FillTheLine();
    std::thread board([sig] {
      std::this_thread::sleep_for(100ms);
      kill(getpid(), sig);
    });
    PortSend(std::string(100000, 'x'));
    board.join();
    EXPECT_TRUE(HangUpSignalled.load());
    EXPECT_TRUE(PortCarrierLost());
  }
}

TEST_F(PortLineTest, SendingGoesOnAfterTheClose) {
  ConnectSocket();
  PortClose();
  EXPECT_EQ(PortWakeDescriptor(), -1);
  PortSend("last words");
  EXPECT_EQ(PeerReads(Pair[0], 100ms), "last words");
  PeerWrites(Pair[0], "late");  // reception has stopped
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(PortAvailable(), 0);
}

// A descriptor that cannot be polled (a file or /dev/null handed over as the
// line): read at every look, its bytes reach the ring and its end is carrier
// loss, and its wake-up descriptor stays readable until then, so that no
// wait sleeps through it.
TEST_F(PortLineTest, ALineThatCannotBePolledIsReadToItsEnd) {
  struct Case {
    const char* Name;
    const char* Path;
    std::string Bytes;
  };
  const Case cases[] = {{"/dev/null", "/dev/null", ""}, {"a file", "line.txt", "keys"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PortReset();
    if (!c.Bytes.empty()) WriteFile(c.Path, c.Bytes);
    const int fd = open(c.Path, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Port.Devices[1] = "FD:" + std::to_string(fd);
    PortOpen(1, 0, 8, 0, 38400, 0);
    PortSetCarrierMode(1);
    pollfd wake{PortWakeDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 1);
    std::string got;
    EXPECT_TRUE(Eventually([&] {
      got += ReadRing();
      return PortCarrierLost();
    }));
    got += ReadRing();
    EXPECT_EQ(got, c.Bytes);
    PortClose();
    close(fd);
  }
}

TEST_F(PortLineTest, DescriptorThatIsNotOpenIsABadFileNumber) {
  for (const char* device : {"FD:999", "FD:", "FD:X1"}) {
    SCOPED_TRACE(device);
    Port.Devices[2] = device;
    int code = 0;
    try {
      PortOpen(2, 0, 8, 0, 2400, 3);
    } catch (const RunTimeError& error) {
      code = error.Code;
    }
    EXPECT_EQ(code, 52);
    EXPECT_EQ(Port.Line, nullptr);
    EXPECT_FALSE(Port.Opened);
  }
}

TEST(LineBackends, ChosenByTheDeviceValue) {
  struct Case {
    const char* Device;
    const LineOps* Backend;
    int Number;
  };
  const Case cases[] = {{"", &StdioLine, -1},
                        {"STDIO", &StdioLine, -1},
                        {"FD:7", &DescriptorLine, 7},
                        {"FD:0", &DescriptorLine, 0},
                        {"FD:", &DescriptorLine, -1},
                        {"FD:3X", &DescriptorLine, -1},
                        {"TELNET:7", &TelnetLine, -1},
                        {"TELNET:", &TelnetLine, -1},
                        {"/DEV/TTYS0", &SerialLine, -1},
                        {"/DEV/TTYUSB1", &SerialLine, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Device);
    EXPECT_EQ(LineBackendFor(c.Device), c.Backend);
    EXPECT_EQ(LineDescriptorNumber(c.Device), c.Number);
  }
}

// A pseudo-terminal stands in for the serial device: its master side is the
// modem. It has no modem-control lines, so its carrier counts as present
// until the master goes.
class SerialLineTest : public PortLineTest {
 protected:
  void SetUp() override {
    PortLineTest::SetUp();
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(grantpt(Master), 0);
    ASSERT_EQ(unlockpt(Master), 0);
    SlavePath = ptsname(Master);
    Slave = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // the board's own opening
    ASSERT_GE(Slave, 0);
    ASSERT_EQ(tcgetattr(Slave, &Before), 0);
    BeforeRate = LineRate(Slave);
    ASSERT_NE(BeforeRate, 2400);
  }
  void TearDown() override {
    PortReset();
    if (Master >= 0) close(Master);
    close(Slave);
    PortLineTest::TearDown();
  }
  void OpenDevice(int32_t rate) {
    Port.Devices[3] = UpperCase(SlavePath);  // as TORVANIX.cfg stores it
    PortOpen(3, 0, 8, 0, rate, 3);
    PortSetCarrierMode(1);
  }
  int Master = -1;
  int Slave = -1;
  std::string SlavePath;
  termios Before{};
  int32_t BeforeRate = 0;
};

TEST_F(SerialLineTest, OpensAtTheRateAUartWouldRunAt) {
  struct Case {
    int32_t Asked, Runs;
  };
  for (const Case& c : {Case{700, 702}, Case{2400, 2400}, Case{19200, 19200}, Case{115200, 115200},
                        Case{230400, 230400}}) {
    SCOPED_TRACE(c.Asked);
    PortReset();
    OpenDevice(c.Asked);
    EXPECT_EQ(LineRate(Slave), c.Runs);
    termios now{};
    ASSERT_EQ(tcgetattr(Slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(now.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(now.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
  }
}

TEST_F(SerialLineTest, CarriesBytesBothWaysAndPutsTheDeviceBackAtTheClose) {
  OpenDevice(2400);
  PeerWrites(Master, "caller\r\x13");
  std::string got;
  EXPECT_TRUE(Eventually([&] {
    got += ReadRing();
    return got.size() >= 7;
  }));
  EXPECT_EQ(got, "caller\r");  // raw: the CR is kept, XOFF taken by the driver
  EXPECT_TRUE(Port.PeerPaused.load());
  PeerWrites(Master, std::string(1, static_cast<char>(Xon)));
  ASSERT_TRUE(Eventually([] { return !Port.PeerPaused.load(); }));
  PortSend("door\n");
  EXPECT_EQ(PeerReads(Master, 100ms), "door\n");  // no output processing
  EXPECT_FALSE(PortCarrierLost());
  PortClose();
  termios after{};
  ASSERT_EQ(tcgetattr(Slave, &after), 0);
  EXPECT_EQ(after.c_lflag, Before.c_lflag);
  EXPECT_EQ(after.c_iflag, Before.c_iflag);
  EXPECT_EQ(after.c_oflag, Before.c_oflag);
  EXPECT_EQ(after.c_cflag, Before.c_cflag);
  EXPECT_EQ(LineRate(Slave), BeforeRate);
  PortSend("bye");  // still sent after the close
  EXPECT_EQ(PeerReads(Master, 100ms), "bye");
}

TEST_F(SerialLineTest, ModemGoneIsCarrierLoss) {
  OpenDevice(9600);
  EXPECT_FALSE(PortCarrierLost());
  close(Master);
  Master = -1;
  EXPECT_TRUE(Eventually([] { return PortCarrierLost(); }));
}

TEST_F(SerialLineTest, MissingDeviceIsFileNotFound) {
  Port.Devices[4] = "/DEV/NO-SUCH-MODEM";
  int code = 0;
  try {
    PortOpen(4, 0, 8, 0, 2400, 3);
  } catch (const RunTimeError& error) {
    code = error.Code;
  }
  EXPECT_EQ(code, 53);
  EXPECT_FALSE(Port.Opened);
}

}  // namespace
}  // namespace torvanix::test
