// PORTLIB1, the driver of the caller's line: a 2048-byte receive ring filled
// by the receive routine, XON/XOFF and RTS/CTS flow control at 1536 and 512
// unread bytes, synchronous sending with its waits and the carrier rules. It
// reaches the caller through a line backend chosen by plain data at the open:
// standard input/output, an inherited descriptor, a serial device, or the
// test line.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/line.h"

namespace torvanix {

inline constexpr int ReceiveRingSize = 2048;
// At most this many bytes wait unread: one slot always stays free, so that
// the read and write positions meet only on an empty ring.
inline constexpr int ReceiveRingRoom = ReceiveRingSize - 1;
inline constexpr int StopThreshold = 1536;
inline constexpr int ReleaseThreshold = 512;
inline constexpr uint8_t Xon = 0x11;
inline constexpr uint8_t Xoff = 0x13;
// The UART's clock divided by 16: the rate of divisor 1.
inline constexpr int32_t UartBaseRate = 115200;
inline constexpr int ComPorts = 4;
// A send that cannot progress this long (the caller sent XOFF and never XON,
// stopped reading, or holds CTS low) counts as carrier loss: as long as the
// door's idle time-out, which cannot fire while a send holds the door.
inline constexpr double SendStallSeconds = 180;
// How long a send is held before the sysop's F10 may give it up.
inline constexpr double SysopGiveUpSeconds = 2;
inline constexpr size_t PortMostPending = 512;
struct PortState {
  int16_t Active = 1;
  bool XonXoff = false;
  bool RtsCts = false;
  std::atomic<bool> PeerPaused{false};  // written by the receive routine only
  std::atomic<bool> WeSentXoff{false};  // set by the receive routine, cleared by reads
  std::atomic<int16_t> Fill{0};         // raised by the receive routine, lowered by reads
  uint8_t ReceiveRing[ReceiveRingSize] = {};
  std::atomic<int> WritePos{0};  // receive routine only
  std::atomic<int> ReadPos{0};   // main program only
  int32_t SavedRate = 0;         // the rate of the open; 0 = the line format was kept
  uint8_t LineControl = 0;       // the line format the open asked for
  int Irq = 0;                   // the IRQ of the open, the port's usual one when 0 was given
  std::atomic<bool> RtsOn{false};
  int16_t CarrierMode = 2;
  int UserEvents = 0;        // carrier mode 2's notifications to the host (none is trapped)
  bool Opened = false;       // a line was opened for a caller and not yet closed
  bool SendStalled = false;  // a send made no progress for SendStallSeconds: carrier loss
  // Asked while the caller has held a send SysopGiveUpSeconds: true when
  // the sysop sends the caller back (F10), so the send gives up instead of
  // holding the door to the stall's end. Registered by the layer that
  // knows the hot keys; none: sends wait to the stall's end.
  bool (*SysopSendsBack)() = nullptr;
  // A send was given up for the sysop: every later one that would wait
  // gives up at once (the caller reads nothing, and is being sent back).
  bool SendGivenUp = false;
  const LineOps* Line = nullptr;
  // The backend of COM port 1 to 4 (TORVANIX.cfg's COMnDEV); empty = STDIO.
  std::array<std::string, ComPorts + 1> Devices{};
  // Bytes passed for sending, not yet handed to the line: at most
  // PortMostPending, as a full batch goes to the line (or is given up with
  // the line) before another byte is taken.
  std::string Pending;
};

extern PortState Port;

void PortOpen(int port, int irq, int dataBits, int parity, int32_t rate, int flowMode);
void PortClose();
void PortFlush();
int PortAvailable();
int PortGetByte();
void PortSend(std::string_view bytes);
void PortSetCarrierMode(int mode);
bool PortCarrierLost();
// Why the line was lost when its protocol ended it ("telnet protocol error:
// ..."); empty when the line just went, is there, or there is none.
std::string PortLineFault();

// The line's descriptor (LineOps::Descriptor), -1 when no line is open.
int PortLineDescriptor();
// Readable when the caller sent bytes or the line was lost, for the door's
// waits to sleep on; PortAvailable reads them. -1 when the line gives none.
int PortWakeDescriptor();
// Reads what the line holds into the ring without waiting: a wait does it
// when the wake-up descriptor woke it.
void PortReadLine();

// The receive routine: stores one byte from the line and applies flow control.
void PortReceiveByte(uint8_t byte);
// How many more bytes the ring can take before an overrun.
int PortReceiveRoom();

// The open's arithmetic, as a UART is programmed: the line control byte for
// data bits and parity (one stop bit), and the rate a UART runs at for a
// requested rate (115200 over the rounded-down divisor; rates above 115200
// are passed on for devices that take them).
uint8_t PortLineControl(int dataBits, int parity);
int32_t PortUartRate(int32_t rate);
// The usual IRQ of ports 1 to 4 when 0 is given; above 4 the IRQ as passed.
int PortIrq(int port, int irq);

void PortReset();

}  // namespace torvanix
