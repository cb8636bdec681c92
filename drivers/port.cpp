// The line driver's logic: ring, flow control and carrier rules. The backend
// (here the test line) supplies the byte writes and the modem-control lines.
#include "drivers/port.h"

#include "drivers/idle.h"

namespace torvanix {

PortState Port;
TestLineState TestLine;

namespace {

void TestWriteByte(uint8_t byte) {
  TestLine.Sent += static_cast<char>(byte);
}
bool TestCarrierLost() {
  return !TestLine.Carrier;
}
bool TestClearToSend() {
  return TestLine.Cts;
}
void TestSetRts(bool on) {
  TestLine.Rts = on;
}
void TestClose() {
  TestLine.Closed = true;
}

const LineOps TestLineOps = {TestWriteByte, TestCarrierLost, TestClearToSend, TestSetRts,
                             TestClose};

bool CarrierGone() {
  return Port.Line->CarrierLost();
}

// Waits while blocked() holds; gives up when the carrier is gone and the
// carrier mode allows it.
template <typename Blocked>
bool WaitWhile(Blocked blocked) {
  while (blocked()) {
    if (Port.CarrierMode != 0 && CarrierGone()) return false;
    IdleWaitForLine(0.02);
  }
  return true;
}

bool TransmitByte(uint8_t byte) {
  if (Port.Active == 0 || Port.Line == nullptr) return true;
  if (Port.RtsCts && !WaitWhile([] { return !Port.Line->ClearToSend(); })) return false;
  if (!WaitWhile([] { return Port.PeerPaused.load(); })) return false;
  Port.Line->WriteByte(byte);
  return true;
}

void SetRts(bool on) {
  Port.RtsOn = on;
  if (Port.Line != nullptr) Port.Line->SetRequestToSend(on);
}

}  // namespace

void PortReset() {
  Port.Active = 1;
  Port.XonXoff = false;
  Port.RtsCts = false;
  Port.PeerPaused = false;
  Port.WeSentXoff = false;
  Port.Fill = 0;
  Port.WritePos = 0;
  Port.ReadPos = 0;
  Port.SavedRate = 0;
  Port.RtsOn = false;
  Port.CarrierMode = 2;
  Port.Opened = false;
  Port.Line = nullptr;
}

void PortOpen(int port, int irq, int dataBits, int parity, int32_t rate, int flowMode) {
  (void)irq;
  (void)dataBits;
  (void)parity;
  if (port == 0) {
    Port.Active = 0;
    return;
  }
  Port.XonXoff = flowMode == 1 || flowMode >= 3;
  Port.RtsCts = flowMode >= 2;
  Port.SavedRate = rate;
  Port.Line = TestLine.Enabled ? &TestLineOps : nullptr;
  TestLine.OpenedPort = port;
  TestLine.OpenedRate = rate;
  Port.Opened = true;
  SetRts(true);
}

void PortClose() {
  if (Port.Line != nullptr && Port.Opened) Port.Line->Close();
  Port.Opened = false;
}

void PortFlush() {
  Port.ReadPos = 0;
  Port.WritePos = 0;
  Port.Fill = 0;
}

int PortAvailable() {
  if (Port.Active != 0 && Port.Line != nullptr && Port.CarrierMode == 2 && CarrierGone()) return 0;
  return Port.ReadPos.load() != Port.WritePos.load() ? 1 : 0;
}

int PortGetByte() {
  int pos = Port.ReadPos.load();
  if (pos == Port.WritePos.load()) return 0;
  if (pos == ReceiveRingSize) pos = 0;
  const int fill = --Port.Fill;
  if (Port.WeSentXoff && fill < ReleaseThreshold) {
    Port.WeSentXoff = false;
    TransmitByte(Xon);
  }
  if (Port.RtsCts && fill < ReleaseThreshold && !Port.RtsOn) SetRts(true);
  const uint8_t byte = Port.ReceiveRing[pos];
  Port.ReadPos = pos + 1;
  return byte;
}

void PortSend(std::string_view bytes) {
  if (Port.Active == 0) return;
  for (char c : bytes) {
    const bool sent = TransmitByte(static_cast<uint8_t>(c));
    if ((!sent || (Port.Line != nullptr && CarrierGone())) && Port.CarrierMode == 2) return;
  }
}

void PortSetCarrierMode(int mode) {
  Port.CarrierMode = static_cast<int16_t>(mode);
}

int PortCarrierLost() {
  if (Port.Active == 0 || Port.Line == nullptr) return 0;
  return CarrierGone() ? 1 : 0;
}

void PortReceiveByte(uint8_t byte) {
  int pos = Port.WritePos.load();
  if (pos == ReceiveRingSize) pos = 0;
  if (Port.XonXoff && (byte == Xon || byte == Xoff)) {
    Port.PeerPaused = byte == Xoff;
    return;
  }
  if (Port.Fill.load() >= ReceiveRingSize) return;  // no room: the byte is dropped
  Port.ReceiveRing[pos] = byte;
  Port.WritePos = pos + 1;
  const int fill = ++Port.Fill;
  if (Port.XonXoff && !Port.WeSentXoff && fill > StopThreshold && Port.Line != nullptr) {
    Port.Line->WriteByte(Xoff);
    Port.WeSentXoff = true;
  }
  if (Port.RtsCts && fill > StopThreshold && Port.RtsOn) SetRts(false);
}

void TestLineReceive(std::string_view bytes) {
  for (char c : bytes) PortReceiveByte(static_cast<uint8_t>(c));
}

}  // namespace torvanix
