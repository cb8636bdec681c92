// PORTLIB1, the driver of the caller's line: a 2048-byte receive ring filled
// by the receive routine, XON/XOFF and RTS/CTS flow control at 1536 and 512
// unread bytes, polled synchronous sending and the carrier rules. It reaches
// the caller through a line backend chosen by plain data at the open.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvanix {

inline constexpr int ReceiveRingSize = 2048;
inline constexpr int StopThreshold = 1536;
inline constexpr int ReleaseThreshold = 512;
inline constexpr uint8_t Xon = 0x11;
inline constexpr uint8_t Xoff = 0x13;

// The operations a line backend gives the driver in place of UART registers.
struct LineOps {
  void (*WriteByte)(uint8_t byte);  // hand one byte to the line
  bool (*CarrierLost)();
  bool (*ClearToSend)();
  void (*SetRequestToSend)(bool on);
  void (*Close)();
};

struct PortState {
  int16_t Active = 1;
  bool XonXoff = false;
  bool RtsCts = false;
  std::atomic<bool> PeerPaused{false};  // written by the receive routine only
  std::atomic<bool> WeSentXoff{false};
  std::atomic<int16_t> Fill{0};  // raised by the receive routine, lowered by reads
  uint8_t ReceiveRing[ReceiveRingSize] = {};
  std::atomic<int> WritePos{0};  // receive routine only
  std::atomic<int> ReadPos{0};   // main program only
  int32_t SavedRate = 0;
  bool RtsOn = false;
  int16_t CarrierMode = 2;
  bool Opened = false;  // a line was opened for a caller and not yet closed
  const LineOps* Line = nullptr;
};

extern PortState Port;

void PortOpen(int port, int irq, int dataBits, int parity, int32_t rate, int flowMode);
void PortClose();
void PortFlush();
int PortAvailable();
int PortGetByte();
void PortSend(std::string_view bytes);
void PortSetCarrierMode(int mode);
int PortCarrierLost();

// The receive routine: stores one byte from the line and applies flow control.
void PortReceiveByte(uint8_t byte);

// A line that tests feed and read: PortOpen of any port uses it while Enabled.
struct TestLineState {
  bool Enabled = false;
  std::string Sent;     // every byte the door handed to the line
  bool Carrier = true;  // DCD
  bool Cts = true;
  bool Rts = false;
  bool Closed = false;
  int OpenedPort = -1;
  int32_t OpenedRate = 0;
};

extern TestLineState TestLine;

void PortReset();
// Feeds bytes as the caller's side sends them.
void TestLineReceive(std::string_view bytes);

}  // namespace torvanix
