// The line driver's logic: ring, flow control, sending with its waits and the
// carrier rules. The backend (a descriptor line, a serial device or the test
// line) supplies the byte writes and the modem-control lines.
#include "drivers/port.h"

#include <chrono>
#include <algorithm>
#include <span>

#include "drivers/clock.h"
#include "drivers/idle.h"
#include "drivers/line.h"
#include "drivers/pollslots.h"
#include "drivers/process.h"
#include "drivers/signals.h"
#include "drivers/testline.h"

namespace torvanix {

PortState Port;

namespace {

// Bytes passed for sending that are gathered before they go to the line in
// one write; a full batch is what a full transmitter is to the UART.
constexpr size_t SendBatch = PortMostPending;
// A pass of a wait for the line.
constexpr double WaitPass = 0.02;
// The receive routine's XOFF waits at most this many passes for the line.
constexpr int XoffPasses = 50;

struct PortEntry {
  int Irq;  // the port's usual IRQ
};
constexpr PortEntry PortTable[ComPorts + 1] = {{0}, {4}, {3}, {4}, {3}};

int Slot(int position) {
  return position % ReceiveRingSize;
}

bool RingEmpty() {
  return Slot(Port.ReadPos.load()) == Slot(Port.WritePos.load());
}

bool CarrierGone() {
  return Port.SendStalled || Port.Line->CarrierLost();
}

// A wait gives up when the carrier is gone, unless carrier mode 0 says wait
// on; a line that stalled a send gives up in every mode, or each send after
// it would wait as long again.
bool GiveUp() {
  return Port.SendStalled || Port.SendGivenUp || (Port.CarrierMode != 0 && CarrierGone());
}

// How long a send has been held without progress, on the door's clock (the
// test clock in tests). Once it has been held SendStallSeconds the line is
// taken as lost.
class StallTimer {
 public:
  void Progressed() { Since = -1; }
  bool Expired() {
    const double now = ClockNow();
    if (Since < 0) Since = now;
    if (now - Since < SendStallSeconds) return false;
    Port.SendStalled = true;
    return true;
  }
  // Held long enough, the send gives way to the sysop sending the caller
  // back (after Expired, which starts the count).
  bool SysopGaveUp() const {
    if (Since < 0 || ClockNow() - Since < SysopGiveUpSeconds) return false;
    if (Port.SysopSendsBack == nullptr || !Port.SysopSendsBack()) return false;
    Port.SendGivenUp = true;
    return true;
  }

 private:
  double Since = -1;
};

// Reads what the line holds into the ring (through the receive routine) and
// so takes back its wake-ups: a wait does not wake for bytes already seen.
void DrainLineWake() {
  if (Port.Line != nullptr) Port.Line->TakeWakeUps();
}

// The checks of a pass (the carrier, an empty ring) look at the line at most
// once a millisecond: a pass makes several, and each look is a system call.
// A byte that comes meanwhile is not missed: the wait that ends the pass
// sleeps on the line's wake-up descriptor and finds it readable. Only a ring
// that was full is looked at again at once, as the line then left the
// wake-up set until there is room.
constexpr auto LookGap = std::chrono::milliseconds(1);
std::chrono::steady_clock::time_point LastLook{};
bool RingWasFull = false;

void LookAtLine() {
  const auto now = std::chrono::steady_clock::now();
  if (now - LastLook < LookGap && !RingWasFull) return;
  LastLook = now;
  RingWasFull = false;
  DrainLineWake();
}

void RaiseUserEvent() {
  ++Port.UserEvents;
}

// A pass of a send's wait serves the waits' sources too (the watch): a
// call whose caller stopped reading can still be watched, and the sysop's
// keys still come in. Nothing here waits.
void ServeSourcesNow() {
  PollSlot slots[IdleSourceRoom];
  pollfd fds[IdleSourceRoom];
  for (int i = 0; i < Idle.SourceCount; ++i) {
    const IdleSource& source = *Idle.Sources[i];
    source.Refresh();
    const int count = std::clamp(source.AddToPoll(std::span(slots)), 0, IdleSourceRoom);
    for (int k = 0; k < count; ++k) fds[k] = PollfdOf(slots[k]);
    const int ready = poll(fds, static_cast<nfds_t>(count), 0);
    for (int k = 0; k < count; ++k) PollNote(slots[k], fds[k], ready);
    if (ready > 0) source.Serve(std::span<const PollSlot>(slots, static_cast<size_t>(count)));
  }
}

// Hands the gathered bytes to the line, waiting while it takes none; false
// when the wait was given up for a lost carrier. A line that is gone takes
// the bytes with it.
bool FlushPending() {
  const auto* bytes = reinterpret_cast<const uint8_t*>(Port.Pending.data());
  const int total = static_cast<int>(Port.Pending.size());
  int done = 0;
  bool sent = true;
  StallTimer stall;
  while (done < total) {
    const int n = Port.Line->Write(bytes + done, total - done);
    if (n < 0) break;
    done += n;
    if (n > 0) {
      stall.Progressed();
      continue;
    }
    if (GiveUp() || stall.Expired() || stall.SysopGaveUp()) {
      sent = false;
      break;
    }
    Port.Line->WaitWritable(WaitPass);
    ServeSourcesNow();
  }
  Port.Pending.clear();
  return sent;
}

// Waits while blocked() holds; false when it gave up for a lost carrier.
template <typename Blocked>
bool WaitWhile(Blocked blocked) {
  if (!blocked()) return true;
  if (!FlushPending()) return false;  // what went before leaves first
  StallTimer stall;
  for (;;) {
    DrainLineWake();
    if (!blocked()) return true;
    if (GiveUp() || stall.Expired() || stall.SysopGaveUp()) return false;
    Port.Line->WaitChange(WaitPass);
    ServeSourcesNow();
  }
}

bool TransmitByte(uint8_t byte) {
  if (Port.Active == 0 || Port.Line == nullptr) return true;
  // A long send looks at the line before each full batch: the caller's XOFF,
  // a hang-up or the line's loss is seen while the door draws.
  if (Port.Pending.size() >= SendBatch) DrainLineWake();
  if (Port.RtsCts && !WaitWhile([] { return !Port.Line->ClearToSend(); })) return false;
  if (!WaitWhile([] { return Port.PeerPaused.load(); })) return false;
  if (Port.Pending.size() >= SendBatch && !FlushPending()) return false;
  Port.Pending += static_cast<char>(byte);
  return true;
}

void SetRts(bool on) {
  Port.RtsOn = on;
  if (Port.Line != nullptr) Port.Line->SetRequestToSend(on);
}

// XON and RTS high again once a read or a flush leaves fewer than 512 bytes.
void ReleaseCaller(int fill) {
  if (fill >= ReleaseThreshold) return;
  if (Port.WeSentXoff.exchange(false)) {
    TransmitByte(Xon);
    FlushPending();
  }
  if (Port.RtsCts && !Port.RtsOn) SetRts(true);
}

// The receive routine's XOFF: it waits for the line to take it, without the
// flow-control waits of a send, and not without end.
void SendXoff() {
  if (Port.Line == nullptr) return;
  for (int pass = 0; pass < XoffPasses; ++pass) {
    if (Port.Line->Write(&Xoff, 1) != 0) return;
    Port.Line->WaitWritable(WaitPass);
  }
}

}  // namespace

uint8_t PortLineControl(int dataBits, int parity) {
  uint8_t lcr = 0;
  if (parity == 2) {
    lcr = 0x18;  // even
  } else {
    lcr = static_cast<uint8_t>((parity * 8) & 0x38);
  }
  lcr = static_cast<uint8_t>(lcr | ((dataBits - 1) & 3));  // one stop bit, no break
  return lcr;
}

int32_t PortUartRate(int32_t rate) {
  if (rate <= 0 || rate > UartBaseRate) return rate;
  return UartBaseRate / (UartBaseRate / rate);
}

int PortIrq(int port, int irq) {
  if (port >= 1 && port <= ComPorts && irq == 0) return PortTable[port].Irq;
  return irq;
}

void PortReset() {
  if (Port.Opened && Port.Line != nullptr) Port.Line->Close();
  Port.Active = 1;
  Port.XonXoff = false;
  Port.RtsCts = false;
  Port.PeerPaused = false;
  Port.WeSentXoff = false;
  Port.Fill = 0;
  Port.WritePos = 0;
  Port.ReadPos = 0;
  Port.SavedRate = 0;
  Port.LineControl = 0;
  Port.Irq = 0;
  Port.RtsOn = false;
  Port.CarrierMode = 2;
  Port.UserEvents = 0;
  Port.Opened = false;
  Port.SendStalled = false;
  Port.SysopSendsBack = nullptr;
  Port.SendGivenUp = false;
  Port.Line = nullptr;
  Port.Devices = {};
  Port.Pending.clear();
  LastLook = {};
  RingWasFull = false;
}

void PortOpen(int port, int irq, int dataBits, int parity, int32_t rate, int flowMode) {
  if (port == 0) {
    Port.Active = 0;
    return;
  }
  Port.XonXoff = flowMode != 0 && flowMode != 2;
  Port.RtsCts = flowMode != 0 && flowMode != 1;
  Port.Irq = PortIrq(port, irq);
  LineSettings settings;
  settings.Port = port;
  settings.Receive = PortReceiveByte;
  settings.Room = PortReceiveRoom;
  if (port >= 1 && port <= ComPorts) settings.Device = Port.Devices[port];
  if (rate != 0) {
    Port.SavedRate = rate;
    Port.LineControl = PortLineControl(dataBits, parity);
    settings.Rate = PortUartRate(rate);
    settings.LineControl = Port.LineControl;
  }
  Port.Line = TestLine.Enabled ? &TestLineOps : LineBackendFor(settings.Device);
  try {
    Port.Line->Open(settings);
  } catch (const RunTimeError&) {
    Port.Line = nullptr;
    throw;
  }
  Port.Opened = true;
  Port.SendStalled = false;
  LastLook = {};
  RingWasFull = false;
  Port.SendGivenUp = false;
  SetRts(true);  // DTR and RTS are raised by the open
}

void PortClose() {
  if (Port.Line != nullptr && Port.Opened) Port.Line->Close();
  Port.Opened = false;
}

void PortFlush() {
  const int write = Port.WritePos.load();
  const int unread = (Slot(write) - Slot(Port.ReadPos.load()) + ReceiveRingSize) % ReceiveRingSize;
  Port.ReadPos = write;
  const int fill = Port.Fill -= static_cast<int16_t>(unread);
  // A caller stopped by our XOFF or RTS would otherwise stay stopped: with
  // the ring empty, no read comes to release it.
  ReleaseCaller(fill);
}

int PortAvailable() {
  if (Port.Active != 0 && Port.Line != nullptr && Port.CarrierMode == 2 && CarrierGone()) {
    RaiseUserEvent();
    return 0;
  }
  if (!RingEmpty()) return 1;
  LookAtLine();
  return RingEmpty() ? 0 : 1;
}

int PortGetByte() {
  int pos = Port.ReadPos.load();
  if (Slot(pos) == Slot(Port.WritePos.load())) return 0;
  if (pos == ReceiveRingSize) pos = 0;
  const uint8_t byte = Port.ReceiveRing[pos];
  Port.ReadPos = pos + 1;
  ReleaseCaller(--Port.Fill);
  return byte;
}

void PortSend(std::string_view bytes) {
  if (Port.Active == 0 || Port.Line == nullptr) return;
  for (char c : bytes) {
    const bool sent = TransmitByte(static_cast<uint8_t>(c));
    if (Port.CarrierMode == 2 && (!sent || CarrierGone())) {
      FlushPending();
      RaiseUserEvent();
      return;
    }
  }
  FlushPending();
}

void PortSetCarrierMode(int mode) {
  Port.CarrierMode = static_cast<int16_t>(mode);
}

// With no line (a remote call the drop file gives no port, COM0), the board's
// hang-up signal is the only word that the caller has gone: without it such
// a call would play on to its idle time-out.
bool PortCarrierLost() {
  if (Port.Active == 0 || Port.Line == nullptr) return HangUpSignalled.load();
  LookAtLine();
  return CarrierGone();
}

std::string PortLineFault() {
  if (Port.Active == 0 || Port.Line == nullptr) return "";
  return Port.Line->Fault();
}

int PortLineDescriptor() {
  if (Port.Active == 0 || Port.Line == nullptr || !Port.Opened) return -1;
  return Port.Line->Descriptor();
}

void PortReadLine() {
  // A look of its own: the checks of the pass that follows need not look
  // again within the gap.
  LastLook = std::chrono::steady_clock::now();
  RingWasFull = false;
  DrainLineWake();
}

int PortWakeDescriptor() {
  if (Port.Active == 0 || Port.Line == nullptr) return -1;
  return Port.Line->WakeDescriptor();
}

int PortReceiveRoom() {
  return ReceiveRingRoom - Port.Fill.load();
}

void PortReceiveByte(uint8_t byte) {
  if (Port.XonXoff && (byte == Xon || byte == Xoff)) {
    Port.PeerPaused = byte == Xoff;
    return;
  }
  if (Port.Fill.load() >= ReceiveRingRoom) return;  // an overrun: no room, the byte is lost
  int pos = Port.WritePos.load();
  if (pos == ReceiveRingSize) pos = 0;
  Port.ReceiveRing[pos] = byte;
  Port.WritePos = pos + 1;
  const int fill = ++Port.Fill;
  if (fill >= ReceiveRingRoom) RingWasFull = true;
  if (Port.XonXoff && fill > StopThreshold && !Port.WeSentXoff.exchange(true)) SendXoff();
  if (Port.RtsCts && fill > StopThreshold && Port.RtsOn) SetRts(false);
}

}  // namespace torvanix
