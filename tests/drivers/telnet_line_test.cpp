// The telnet line on a socket pair, the test holding the caller's end: 255
// doubled on the way out and never split from its double, commands and
// sub-negotiations taken out of the input whole or in pieces, the caller's
// negotiation answered, Enter passed as the caller sent it, answers owed to a
// full line sent before the door's next bytes, answers and texts written at
// once from both threads, and a hang-up or a stream that breaks the protocol
// as carrier loss.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "door/endcall.h"
#include "drivers/line.h"
#include "drivers/port.h"
#include "drivers/process.h"
#include "drivers/testline.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;

constexpr char Iac = '\xff';
constexpr char Will = '\xfb';
constexpr char Wont = '\xfc';
constexpr char Do = '\xfd';
constexpr char Dont = '\xfe';
constexpr char Sb = '\xfa';
constexpr char Se = '\xf0';
constexpr char Binary = 0;
constexpr char Echo = 1;
constexpr char Sga = 3;
constexpr char Ttype = 24;
constexpr char Naws = 31;

std::string Command(char verb, char option) {
  return {Iac, verb, option};
}

// What the driver's receive routine was handed, from the receive thread.
std::mutex ReceivedLock;
std::string Received;

void Collect(uint8_t byte) {
  const std::lock_guard<std::mutex> hold(ReceivedLock);
  Received += static_cast<char>(byte);
}

std::string ReceivedSoFar() {
  const std::lock_guard<std::mutex> hold(ReceivedLock);
  return Received;
}

// The door's text as it goes on the line.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == Iac ? std::string(2, Iac) : std::string(1, c);
  return out;
}

// The caller's view of the door's stream: the data with IAC IAC as one 255,
// and the commands apart.
struct Parsed {
  std::string Data;
  std::string Commands;
  bool Whole = true;  // no command was cut off at the end
};

Parsed ParseTelnet(const std::string& bytes) {
  Parsed out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != Iac) {
      out.Data += bytes[i];
    } else if (i + 1 < bytes.size() && bytes[i + 1] == Iac) {
      out.Data += Iac;
      ++i;
    } else if (i + 2 < bytes.size() && bytes[i + 1] >= Will && bytes[i + 1] <= Dont) {
      out.Commands += bytes.substr(i, 3);
      i += 2;
    } else {
      out.Whole = false;
      break;
    }
  }
  return out;
}

// Ends a test whose line hangs (a receive thread stuck on the lock, say)
// instead of leaving it to the test runner.
class HangGuard {
 public:
  HangGuard()
      : Thread([this] {
          const auto end = std::chrono::steady_clock::now() + 20s;
          while (!Done) {
            if (std::chrono::steady_clock::now() > end) {
              std::fputs("a telnet line test hung\n", stderr);
              std::abort();
            }
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~HangGuard() {
    Done = true;
    Thread.join();
  }

 private:
  std::atomic<bool> Done{false};
  std::thread Thread;
};

class LineBackendsTelnetTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    const std::lock_guard<std::mutex> hold(ReceivedLock);
    Received.clear();
  }
  void TearDown() override {
    TelnetLine.Close();
    PortReset();
    for (int fd : Pair)
      if (fd >= 0) close(fd);
    DoorTest::TearDown();
  }
  void Open(void (*receive)(uint8_t) = Collect) {
    LineSettings settings;
    settings.Port = 1;
    settings.Device = "TELNET:" + std::to_string(Pair[1]);
    settings.Receive = receive;
    TelnetLine.Open(settings);
  }
  // Hands all the bytes to the line as the driver does: what it takes, then
  // a wait for room. False when the line was lost on the way.
  static bool WriteAll(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int done = 0;
    const int total = static_cast<int>(bytes.size());
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (done < total && std::chrono::steady_clock::now() < end) {
      const int n = TelnetLine.Write(data + done, total - done);
      if (n < 0) return false;
      EXPECT_LE(n, total - done);
      done += n;
      if (n == 0) TelnetLine.WaitWritable(0.02);
    }
    return done == total;
  }
  // Hands the caller's bytes to the line, waits until the line shows them and
  // has the door read them, so the door reads each piece on its own.
  void CallerSends(const std::string& bytes) {
    TelnetLine.TakeWakeUps();
    ASSERT_EQ(write(Pair[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd wake{TelnetLine.WakeDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&wake, 1, 5000), 1) << "the line never shows the bytes";
    while (poll(&wake, 1, 0) == 1) TelnetLine.TakeWakeUps();
  }
  // What the caller reads within a time, or once it has `enough` bytes.
  std::string CallerReads(std::chrono::milliseconds time, size_t enough = std::string::npos) {
    std::string bytes;
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end && bytes.size() < enough) {
      pollfd p{Pair[0], POLLIN, 0};
      if (poll(&p, 1, 1) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(Pair[0], chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
  }
  // What stands in the caller's side of the socket now.
  std::string CallerTakesWhatIsThere() {
    std::string bytes;
    char chunk[65536];
    for (;;) {
      const ssize_t n = recv(Pair[0], chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) return bytes;
      bytes.append(chunk, static_cast<size_t>(n));
    }
  }
  // Waits until the door has been handed `count` bytes, at most five seconds.
  static std::string DoorReceives(size_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (ReceivedSoFar().size() < count && std::chrono::steady_clock::now() < end) {
      TelnetLine.TakeWakeUps();
      std::this_thread::sleep_for(1ms);
    }
    return ReceivedSoFar();
  }
  int Pair[2] = {-1, -1};  // [0] the caller's end, [1] the door's
  HangGuard Guard;
};

TEST_F(LineBackendsTelnetTest, Byte255GoesOutDoubledAndNothingElseChanges) {
  Open();
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string sent =
      "a\xff"
      "b\xff\xff\r\n\r" +
      std::string(1, '\0') + all;
  ASSERT_TRUE(WriteAll(sent));
  const std::string expected = Escaped(sent);
  EXPECT_EQ(CallerReads(2000ms, expected.size()), expected);
}

// The door's bytes are taken as far as the line takes their escaped form;
// where only the first IAC of a pair got through, the second is owed and
// goes before anything else. Against a caller that reads in odd pieces,
// the stream the caller reads must be the escaped text exactly.
TEST_F(LineBackendsTelnetTest, AnEscaped255IsNeverSplitFromItsDouble) {
  const int size = 4096;
  setsockopt(Pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  Open();
  std::string sent;
  for (int i = 0; i < 200000; ++i) sent += i % 3 == 0 ? 'x' : Iac;
  const size_t want = sent.size() + static_cast<size_t>(CountOf(sent, std::string(1, Iac)));
  std::string got;
  std::thread caller([&] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{Pair[0], POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char chunk[777];
      const ssize_t n = read(Pair[0], chunk, 1 + (got.size() % sizeof chunk));
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
  });
  EXPECT_TRUE(WriteAll(sent));
  caller.join();
  const Parsed parsed = ParseTelnet(got);
  EXPECT_TRUE(parsed.Whole);
  EXPECT_EQ(parsed.Commands, "");
  EXPECT_EQ(parsed.Data.size(), sent.size());
  EXPECT_TRUE(parsed.Data == sent);
}

// A 255 counts as taken only once both its IACs are on the line: when the
// line holds what a write reports, no later write is needed to make it whole.
// The kernel takes a send in whole chunks of its buffer; over a run of
// lengths, one of them ends a write between the two IACs of the last 255.
TEST_F(LineBackendsTelnetTest, A255IsTakenOnlyWhenBothItsIacsAreOnTheLine) {
  const int size = 4096;
  setsockopt(Pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  Open();
  for (int run = 4000; run <= 4100; ++run) {
    SCOPED_TRACE(run);
    const std::string text = "x" + std::string(static_cast<size_t>(run), Iac);
    const int taken = TelnetLine.Write(reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<int>(text.size()));
    ASSERT_GE(taken, 1);
    std::string got = CallerTakesWhatIsThere();
    std::string onLine = Escaped(text.substr(0, static_cast<size_t>(taken)));
    if (got.size() == onLine.size() + 1) onLine += Iac;  // the next 255 begun, not yet taken
    ASSERT_EQ(got.size(), onLine.size());
    ASSERT_EQ(got, onLine);
    std::thread caller([&] { got += CallerReads(5000ms, Escaped(text).size() - got.size()); });
    ASSERT_TRUE(WriteAll(text.substr(static_cast<size_t>(taken))));
    caller.join();
    ASSERT_TRUE(got == Escaped(text));
  }
}

// What the caller sends, in the pieces the door reads it in, and the data
// bytes that reach the driver.
TEST_F(LineBackendsTelnetTest, CommandsAndSubNegotiationsAreTakenOutOfTheInput) {
  struct Case {
    const char* Name;
    std::vector<std::string> Pieces;
    std::string Data;
  };
  const std::string nop = {Iac, '\xf1'};
  const std::string ayt = {Iac, '\xf6'};
  const std::string ga = {Iac, '\xf9'};
  const std::string naws = {Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se};
  const std::string ttype = std::string{Iac, Sb, Ttype, 0} + "ANSI" + std::string{Iac, Se};
  const std::string escapedInSb = {Iac, Sb, Naws, 0, Iac, Iac, 0, 24, Iac, Se};
  const Case cases[] = {
      {"IAC IAC is one 255",
       {std::string("a") + Iac + Iac + "b"},
       "a\xff"
       "b"},
      {"IAC IAC in two reads",
       {std::string("a") + Iac, std::string(1, Iac) + "b"},
       "a\xff"
       "b"},
      {"plain commands", {"1" + nop + "2" + ayt + "3" + ga + "4"}, "1234"},
      {"a command in two reads",
       {"1" + std::string(1, Iac),
        "\xf1"
        "2"},
       "12"},
      {"window size", {"k" + naws + "m"}, "km"},
      {"terminal type", {"k" + ttype + "m"}, "km"},
      {"an IAC inside a sub-negotiation", {"k" + escapedInSb + "m"}, "km"},
      {"a sub-negotiation in pieces",
       {"k" + naws.substr(0, 2), naws.substr(2, 5), naws.substr(7) + "m"},
       "km"},
      {"negotiation", {"k" + Command(Will, Naws) + Command(Do, Echo) + "m"}, "km"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    Open();
    for (const std::string& piece : c.Pieces) CallerSends(piece);
    EXPECT_EQ(DoorReceives(c.Data.size()), c.Data);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReceivedSoFar(), c.Data);  // and nothing more
  }
}

TEST_F(LineBackendsTelnetTest, EnterReachesTheDoorAsTheCallerSentIt) {
  Open();
  const std::string sent = std::string("a\r") + '\0' + "b\r\nc\rd\ne";
  CallerSends(sent);
  EXPECT_EQ(DoorReceives(sent.size()), sent);
}

// Each request of the caller, on a fresh line, and the door's answer: binary
// and suppress go-ahead both ways, the door echoes, all else refused.
TEST_F(LineBackendsTelnetTest, TheCallersNegotiationIsAnswered) {
  struct Case {
    const char* Name;
    std::string Request;
    std::string Answer;
  };
  const Case cases[] = {
      {"DO BINARY", Command(Do, Binary), Command(Will, Binary)},
      {"WILL BINARY", Command(Will, Binary), Command(Do, Binary)},
      {"DO SGA", Command(Do, Sga), Command(Will, Sga)},
      {"WILL SGA", Command(Will, Sga), Command(Do, Sga)},
      {"DO ECHO", Command(Do, Echo), Command(Will, Echo)},
      {"WILL ECHO", Command(Will, Echo), Command(Dont, Echo)},
      {"WILL NAWS", Command(Will, Naws), Command(Dont, Naws)},
      {"WILL TTYPE", Command(Will, Ttype), Command(Dont, Ttype)},
      {"DO TTYPE", Command(Do, Ttype), Command(Wont, Ttype)},
      {"DO NAWS", Command(Do, Naws), Command(Wont, Naws)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    Open();
    CallerSends(c.Request);
    EXPECT_EQ(CallerReads(2000ms, c.Answer.size()), c.Answer);
    EXPECT_EQ(CallerReads(50ms), "");  // once, and no loop of answers
    EXPECT_EQ(ReceivedSoFar(), "");
  }
}

// An answer the full line cannot take now is owed: the door's next bytes
// wait behind it, and the caller reads it whole before them.
TEST_F(LineBackendsTelnetTest, AnAnswerToAFullLineGoesBeforeTheDoorsNextBytes) {
  const int size = 4096;
  setsockopt(Pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  Open();
  std::string filler;
  for (;;) {
    const int n = TelnetLine.Write(reinterpret_cast<const uint8_t*>("ffffffff"), 8);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    filler.append(static_cast<size_t>(n), 'f');
  }
  CallerSends(Command(Do, Echo));
  EXPECT_EQ(TelnetLine.Write(reinterpret_cast<const uint8_t*>("after"), 5), 0);
  std::string got;
  std::thread caller([&] { got = CallerReads(5000ms, filler.size() + 3 + 5); });
  EXPECT_TRUE(WriteAll("after"));
  caller.join();
  EXPECT_EQ(got, filler + Command(Will, Echo) + "after");
}

// The door answers between its texts, as it reads the line while a write
// waits and in its waits after it: every answer and every byte arrives whole
// and in the door's order.
TEST_F(LineBackendsTelnetTest, AnswersAndTextsWrittenAtOnceArriveWhole) {
  Open();
  std::string sent;
  for (int i = 0; i < 100000; ++i) sent += static_cast<char>(i % 7 == 0 ? Iac : 'a' + i % 26);
  constexpr int Requests = 200;
  std::string got;
  std::atomic<bool> asked{false};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    for (int i = 0; i < Requests; ++i) {
      const std::string request = Command(i % 2 == 0 ? Will : Do, static_cast<char>(40 + i % 50));
      (void)!write(Pair[0], request.data(), request.size());
      // The door's refusal makes each request new again, so each is answered.
      const std::string undo = Command(i % 2 == 0 ? Wont : Dont, static_cast<char>(40 + i % 50));
      (void)!write(Pair[0], undo.data(), undo.size());
      got += CallerReads(1ms);
    }
    asked = true;
    while (!done) got += CallerReads(10ms);
    got += CallerReads(200ms);
  });
  EXPECT_TRUE(WriteAll(sent));
  while (!asked) {
    TelnetLine.TakeWakeUps();
    std::this_thread::sleep_for(1ms);
  }
  TelnetLine.TakeWakeUps();
  done = true;
  caller.join();
  const Parsed parsed = ParseTelnet(got);
  EXPECT_TRUE(parsed.Whole);
  EXPECT_TRUE(parsed.Data == sent);
  EXPECT_EQ(parsed.Commands.size(), 3u * Requests);
  EXPECT_EQ(ReceivedSoFar(), "");
}

// The driver's receive routine writes too: a flood makes it send its XOFF
// from the receive routine, through the line, while the line is reading.
TEST_F(LineBackendsTelnetTest, TheDriversXoffGoesOutFromTheReceiveRoutine) {
  Port.XonXoff = true;
  Port.Line = &TelnetLine;
  Open(PortReceiveByte);
  CallerSends(std::string(StopThreshold + 1, 'a') + Command(Do, Sga));
  EXPECT_EQ(CallerReads(2000ms, 4), std::string(1, static_cast<char>(Xoff)) + Command(Will, Sga));
  EXPECT_EQ(Port.Fill.load(), StopThreshold + 1);
}

TEST_F(LineBackendsTelnetTest, TheCallerHangingUpIsCarrierLoss) {
  Open();
  EXPECT_FALSE(TelnetLine.CarrierLost());
  close(Pair[0]);
  Pair[0] = -1;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!TelnetLine.CarrierLost() && std::chrono::steady_clock::now() < end) {
    TelnetLine.TakeWakeUps();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(TelnetLine.CarrierLost());
  EXPECT_FALSE(WriteAll("nobody there"));
}

// A stream that breaks the protocol ends the call on the door's port as
// carrier loss, with libtelnet's word for it logged after the carrier's
// line: the bytes before it are the caller's keys, none from it on are
// (after an overlong subnegotiation libtelnet would pass the rest as data,
// 4 MB of it as keys). A caller who floods the door with negotiation and
// never reads the answers is let go the same way once more are owed than
// the door keeps. A well-formed subnegotiation leaves the line as it was.
TEST_F(LineBackendsTelnetTest, AStreamThatBreaksTheProtocolEndsTheCall) {
  struct Case {
    const char* Name;
    std::string Stream;
    std::string Fault;  // the line's fault; empty: the line stays
    bool CallerReadsNothing = false;
  };
  const std::string overlong(20000, 'x');
  const std::string tooLong = "telnet protocol error: subnegotiation buffer size limit reached";
  std::string flood;
  for (int i = 0; i < 100000; ++i) {
    const char option = static_cast<char>(40 + i % 50);
    flood += Command(Will, option) + Command(Wont, option);
  }
  const Case cases[] = {
      {"a subnegotiation with no end", "ok" + std::string{Iac, Sb, Ttype} + overlong + "keys",
       tooLong},
      {"a subnegotiation too long, ended",
       "ok" + std::string{Iac, Sb, Naws} + overlong + std::string{Iac, Se} + "keys", tooLong},
      {"4 MB inside a subnegotiation",
       "ok" + std::string{Iac, Sb, Ttype} + std::string(4 << 20, 'C') + "\r\n", tooLong},
      {"a stray byte after IAC inside one",
       "ok" + std::string{Iac, Sb, Naws, 0, Iac, 'x', Iac, Se} + "keys",
       "telnet protocol error: unexpected byte after IAC inside SB: 120"},
      {"an empty terminal type", "ok" + std::string{Iac, Sb, Ttype, Iac, Se} + "keys",
       "telnet protocol error: incomplete TERMINAL-TYPE request"},
      {"answers owed to a caller who reads none", "ok" + flood + "keys",
       "telnet answers owed past 16384 bytes: the caller reads none", true},
      {"a window size", "ok" + std::string{Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se} + "keys", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    if (c.CallerReadsNothing) {
      const int size = 4096;
      setsockopt(Pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    std::remove("TORVANIX.ERR");
    TestLine.Enabled = false;
    Call.Lines[DropLine::Name] = "Ann Lee";
    Call.LocalRun = false;
    Port.Devices[1] = "TELNET:" + std::to_string(Pair[1]);
    PortOpen(1, 0, 8, 0, 0, 0);
    PortSetCarrierMode(1);
    // The caller sends until the door stops reading the line it gave up.
    std::thread caller([&] {
      for (size_t sent = 0; sent < c.Stream.size();) {
        const ssize_t n =
            send(Pair[0], c.Stream.data() + sent, c.Stream.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    });
    const bool lost = !c.Fault.empty();
    const std::string keys = lost ? "ok" : "okkeys";
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while ((lost ? !PortCarrierLost() : got.size() < keys.size()) &&
           std::chrono::steady_clock::now() < end) {
      while (PortAvailable() != 0) got += static_cast<char>(PortGetByte());
      std::this_thread::sleep_for(1ms);
    }
    // A caller still sending into a line the door no longer reads is let
    // go, as the kernel lets him go when the door closes it.
    if (lost) shutdown(Pair[1], SHUT_RD);
    caller.join();
    while (PortAvailable() != 0) got += static_cast<char>(PortGetByte());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(PortCarrierLost(), lost);
    EXPECT_EQ(PortLineFault(), c.Fault);
    CheckCarrier();
    EXPECT_EQ(CallIsOver(), lost);
    const std::string log = lost ? "Ann Lee Dropped Carrier on 12-23-2026 at 12:00:00\r\nAnn Lee " +
                                       c.Fault + " on 12-23-2026 at 12:00:00\r\n"
                                 : "";
    EXPECT_EQ(HasFile("TORVANIX.ERR") ? ReadFile("TORVANIX.ERR") : "", log);
  }
}

TEST_F(LineBackendsTelnetTest, WritingGoesOnAfterTheClose) {
  Open();
  TelnetLine.Close();
  ASSERT_TRUE(WriteAll("bye\xff"));
  EXPECT_EQ(CallerReads(1000ms, 5), "bye\xff\xff");
  ASSERT_EQ(write(Pair[0], "late", 4), 4);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ReceivedSoFar(), "");  // reception has stopped
}

TEST_F(LineBackendsTelnetTest, ADescriptorThatIsNotOpenIsABadFileNumber) {
  for (const char* device : {"TELNET:999", "TELNET:", "TELNET:X1"}) {
    SCOPED_TRACE(device);
    LineSettings settings;
    settings.Device = device;
    settings.Receive = Collect;
    int code = 0;
    try {
      TelnetLine.Open(settings);
    } catch (const RunTimeError& error) {
      code = error.Code;
    }
    EXPECT_EQ(code, ErrorCode::BadFileNumber);
  }
}

TEST(LineBackendsTelnet, TheDescriptorOfATelnetValue) {
  struct Case {
    const char* Device;
    int Number;
  };
  const Case cases[] = {
      {"TELNET:7", 7}, {"TELNET:0", 0}, {"TELNET:", -1},    {"TELNET:3X", -1},
      {"FD:7", -1},    {"TELNET7", -1}, {"/DEV/TTYS0", -1}, {"TELNET:12345678901", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Device);
    EXPECT_EQ(LineTelnetDescriptorNumber(c.Device), c.Number);
  }
}

}  // namespace
}  // namespace torvanix::test
