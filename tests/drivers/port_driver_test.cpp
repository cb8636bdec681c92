// The line driver against the simulated line: the flow-control thresholds,
// XON/XOFF filtering, RTS, the flush, the ring's wrap and overrun, the waits
// of a send and what each carrier mode does to them, and the open's
// arithmetic.
#include <algorithm>
#include <cmath>
#include <string>

#include "drivers/clock.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/testline.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string XonByte(1, static_cast<char>(Xon));
const std::string XoffByte(1, static_cast<char>(Xoff));

// Each wait of a send passes one hundredth of a second of test time, the
// clock's resolution (the driver asks for more), so the time a send took
// counts the waits it made.
constexpr double Pass = 0.01;

// A step's delay that takes it at the nth wait after the step before.
double AtWait(int n) {
  return (n - 0.5) * Pass;
}

// Besides the peer's XON: CTS high and the transmitter free again.
void FreeTheLine() {
  TestLine.Cts = true;
  TestLine.Stalled = false;
}

// The waits made since the moment, one pass each.
int WaitsSince(double start) {
  return static_cast<int>(std::lround((ClockNow() - start) / Pass));
}

class PortDriverTest : public DoorTest {
 protected:
  static void Open(int flowMode) {
    PortOpen(1, 0, 8, 0, 2400, flowMode);
    PortSetCarrierMode(1);
  }
  static std::string ReadAll() {
    std::string bytes;
    while (PortAvailable() != 0) bytes += static_cast<char>(PortGetByte());
    return bytes;
  }
  static void Read(int count) {
    for (int i = 0; i < count; ++i) PortGetByte();
  }
};

TEST_F(PortDriverTest, ExactlyOneXoffAtThe1537thByteAndXonAt511) {
  Open(1);
  TestLineReceive(std::string(StopThreshold, 'a'));
  EXPECT_EQ(TakeSent(), "");
  TestLineReceive("b");
  EXPECT_EQ(TakeSent(), XoffByte);
  TestLineReceive(std::string(300, 'c'));
  EXPECT_EQ(TakeSent(), "");  // one XOFF, however much more comes
  EXPECT_EQ(Port.Fill.load(), 1837);
  Read(1837 - ReleaseThreshold);
  EXPECT_EQ(Port.Fill.load(), 512);
  EXPECT_EQ(TakeSent(), "");  // not at 512
  Read(1);
  EXPECT_EQ(TakeSent(), XonByte);
  Read(10);
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(PortDriverTest, RtsFollowsTheSameThresholds) {
  Open(2);
  EXPECT_TRUE(TestLine.Rts);  // raised by the open
  TestLineReceive(std::string(StopThreshold + 1, 'a'));
  EXPECT_FALSE(TestLine.Rts);
  EXPECT_EQ(TakeSent(), "");  // RTS/CTS alone sends no XOFF
  Read(StopThreshold + 1 - ReleaseThreshold);
  EXPECT_FALSE(TestLine.Rts);
  Read(1);
  EXPECT_TRUE(TestLine.Rts);
}

TEST_F(PortDriverTest, XonAndXoffAreFilteredOnlyWithSoftwareFlowControl) {
  struct Case {
    int FlowMode;
    bool Filtered;
  };
  const Case cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FlowMode);
    ResetDoor();
    Open(c.FlowMode);
    TestLineReceive("a" + XoffByte + "b");
    EXPECT_EQ(Port.PeerPaused.load(), c.Filtered);
    TestLineReceive(XonByte + "c");
    EXPECT_FALSE(Port.PeerPaused.load());
    EXPECT_EQ(ReadAll(), c.Filtered ? "abc" : "a" + XoffByte + "b" + XonByte + "c");
  }
}

TEST_F(PortDriverTest, FlushEmptiesTheRingAndReleasesTheCaller) {
  Open(3);
  TestLineReceive(std::string(600, 'x'));
  PortFlush();
  EXPECT_EQ(PortAvailable(), 0);
  EXPECT_EQ(Port.Fill.load(), 0);
  EXPECT_EQ(PortGetByte(), 0);
  // Stopped by our XOFF and RTS, the caller would send nothing more, and
  // with the ring empty no read would come to release it.
  TestLineReceive(std::string(1600, 'y'));
  EXPECT_EQ(TakeSent(), XoffByte);
  EXPECT_FALSE(TestLine.Rts);
  PortFlush();
  EXPECT_EQ(TakeSent(), XonByte);
  EXPECT_TRUE(TestLine.Rts);
  TestLineReceive("z");
  EXPECT_EQ(ReadAll(), "z");
}

TEST_F(PortDriverTest, RingWrapsAndKeepsOneSlotFreeWhenFull) {
  Open(0);
  std::string expected, got;
  for (int round = 0; round < 7; ++round) {
    std::string burst;
    for (int i = 0; i < 900; ++i) burst += static_cast<char>('a' + (round * 900 + i) % 26);
    TestLineReceive(burst);
    expected += burst;
    got += ReadAll();
  }
  EXPECT_EQ(got, expected);
  // A caller that ignores flow control: what finds no room is lost, and the
  // ring stays readable.
  TestLineReceive(std::string(ReceiveRingRoom, 'k') + "lost");
  EXPECT_EQ(Port.Fill.load(), ReceiveRingRoom);
  EXPECT_EQ(ReadAll(), std::string(ReceiveRingRoom, 'k'));
  EXPECT_EQ(Port.Fill.load(), 0);
  TestLineReceive("next");
  EXPECT_EQ(ReadAll(), "next");
}

TEST_F(PortDriverTest, PeerXoffHoldsSendsUntilItsXon) {
  Open(3);
  TestLineReceive(XoffByte);
  Play({{.Caller = XonByte, .After = AtWait(5), .Then = FreeTheLine}});
  SetPassSeconds(Pass);
  const double start = ClockNow();
  PortSend("held");
  EXPECT_EQ(WaitsSince(start), 5);
  EXPECT_EQ(TakeSent(), "held");
  PortSend("free");  // nothing waits once the XON came
  EXPECT_EQ(WaitsSince(start), 5);
  EXPECT_EQ(TakeSent(), "free");
}

// Each thing a send waits for, with the carrier dropped during the wait.
struct BlockedSend {
  const char* Name;
  int FlowMode;
  void (*Block)();
};

const BlockedSend BlockedSends[] = {
    {"peer's XOFF", 1, [] { TestLineReceive(XoffByte); }},
    {"CTS low", 2, [] { TestLine.Cts = false; }},
    {"full transmitter", 0, [] { TestLine.Stalled = true; }},
};

TEST_F(PortDriverTest, CarrierModeOneReleasesABlockedSend) {
  for (const BlockedSend& c : BlockedSends) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Open(c.FlowMode);
    c.Block();
    Play({{.After = AtWait(3), .Then = [this] { DropCarrier(); }}});
    SetPassSeconds(Pass);
    const double start = ClockNow();
    PortSend("abc");
    // The wait ends with the carrier; the remaining bytes are tried one by
    // one and give up at once.
    EXPECT_EQ(WaitsSince(start), 3);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_EQ(TakeSent(), "");
    EXPECT_EQ(Port.UserEvents, 0);
    EXPECT_TRUE(PortCarrierLost());
  }
}

TEST_F(PortDriverTest, CarrierModeTwoStopsTheSendAndRaisesTheUserEvent) {
  Open(1);
  PortSetCarrierMode(2);
  TestLineReceive(XoffByte);
  Play({{.After = AtWait(2), .Then = [this] { DropCarrier(); }}});
  SetPassSeconds(Pass);
  const double start = ClockNow();
  PortSend("abc");
  EXPECT_EQ(WaitsSince(start), 2);
  EXPECT_EQ(Port.UserEvents, 1);
  TestLineReceive("x");
  EXPECT_EQ(PortAvailable(), 0);  // nothing is waiting once the carrier is gone
  EXPECT_EQ(Port.UserEvents, 2);
}

TEST_F(PortDriverTest, CarrierModeZeroWaitsOnUntilTheLineAllows) {
  Open(1);
  PortSetCarrierMode(0);
  TestLineReceive(XoffByte);
  Play({{.After = AtWait(2), .Then = [this] { DropCarrier(); }},
        {.Caller = XonByte, .After = AtWait(38), .Then = FreeTheLine}});
  SetPassSeconds(Pass);
  const double start = ClockNow();
  PortSend("abc");
  EXPECT_EQ(WaitsSince(start), 40);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(TakeSent(), "abc");
}

// A long text to a line that takes nothing: the bytes waiting to be sent
// never pass one batch while the send waits, and go with the carrier.
TEST_F(PortDriverTest, TheBytesWaitingToBeSentNeverPassABatch) {
  Open(0);
  TestLine.Stalled = true;
  size_t most = 0;
  const auto note = [&] { most = std::max(most, Port.Pending.size()); };
  Play({{.After = AtWait(2), .Then = note}, {.After = AtWait(2), .Then = [&] {
                                               note();
                                               DropCarrier();
                                             }}});
  SetPassSeconds(Pass);
  PortSend(std::string(100000, 'x'));
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(most, PortMostPending);
  EXPECT_TRUE(Port.Pending.empty());
  EXPECT_TRUE(PortCarrierLost());
}

TEST_F(PortDriverTest, PortZeroIsNoLine) {
  PortOpen(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Port.Active, 0);
  EXPECT_FALSE(Port.Opened);
  EXPECT_EQ(TestLine.OpenedPort, -1);
  TestLine.Carrier = false;
  PortSend("nothing");
  EXPECT_EQ(TakeSent(), "");
  EXPECT_EQ(PortAvailable(), 0);
  EXPECT_FALSE(PortCarrierLost());
  EXPECT_EQ(PortLineDescriptor(), -1);
}

TEST_F(PortDriverTest, SendingGoesOnAfterTheClose) {
  Open(3);
  PortClose();
  EXPECT_TRUE(TestLine.Closed);
  EXPECT_FALSE(Port.Opened);
  PortSend("last");
  EXPECT_EQ(TakeSent(), "last");
}

TEST_F(PortDriverTest, OpenProgramsTheLineAsAUartWouldBe) {
  PortOpen(2, 0, 8, 0, 2400, 3);
  EXPECT_EQ(Port.Irq, 3);
  EXPECT_EQ(TestLine.OpenedPort, 2);
  EXPECT_EQ(TestLine.OpenedRate, 2400);
  EXPECT_EQ(TestLine.OpenedLineControl, 0x03);
  EXPECT_TRUE(Port.XonXoff);
  EXPECT_TRUE(Port.RtsCts);
  EXPECT_EQ(Port.SavedRate, 2400);
}

TEST_F(PortDriverTest, RateZeroKeepsTheLineFormat) {
  PortOpen(1, 0, 8, 0, 0, 0);
  EXPECT_EQ(Port.SavedRate, 0);
  EXPECT_EQ(TestLine.OpenedRate, 0);
  EXPECT_EQ(TestLine.OpenedLineControl, 0);
}

TEST(PortArithmetic, LineControlByte) {
  struct Case {
    int DataBits, Parity;
    uint8_t Lcr;
  };
  const Case cases[] = {{8, 0, 0x03}, {7, 1, 0x0A}, {7, 2, 0x1A}, {5, 0, 0x00},
                        {8, 3, 0x1B}, {8, 5, 0x2B}, {8, 7, 0x3B}, {6, 9, 0x09}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.DataBits) + " bits, parity " + std::to_string(c.Parity));
    EXPECT_EQ(PortLineControl(c.DataBits, c.Parity), c.Lcr);
  }
}

TEST(PortArithmetic, RateFromTheRoundedDownDivisor) {
  struct Case {
    int32_t Asked, Runs;
  };
  const Case cases[] = {{300, 300},     {2400, 2400},     {9600, 9600},    {38400, 38400},
                        {57600, 57600}, {115200, 115200}, {700, 702},      {110, 110},
                        {50000, 57600}, {230400, 230400}, {460800, 460800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Asked);
    EXPECT_EQ(PortUartRate(c.Asked), c.Runs);
  }
}

TEST(PortArithmetic, UsualIrqOfEachPort) {
  struct Case {
    int Port, Given, Irq;
  };
  const Case cases[] = {{1, 0, 4}, {2, 0, 3}, {3, 0, 4},    {4, 0, 3},
                        {2, 5, 5}, {5, 7, 7}, {0x3F8, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Port);
    EXPECT_EQ(PortIrq(c.Port, c.Given), c.Irq);
  }
}

}  // namespace
}  // namespace torvanix::test
