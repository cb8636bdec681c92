// The test line: a caller's line that tests feed and read. PortOpen of any
// port uses it while Enabled, so a whole call runs in the test process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/line.h"

namespace torvanix {

struct TestLineState {
  bool Enabled = false;
  std::string Sent;     // every byte the door handed to the line
  bool Carrier = true;  // DCD
  bool Cts = true;
  bool Rts = false;
  bool Stalled = false;  // the line takes no bytes (a full transmitter)
  bool Closed = false;
  int OpenedPort = -1;
  int32_t OpenedRate = 0;
  uint8_t OpenedLineControl = 0;
  void (*Receive)(uint8_t byte) = nullptr;  // the driver's receive routine, from the open
};

extern TestLineState TestLine;
extern const LineOps TestLineOps;

// Feeds bytes as the caller's side sends them.
void TestLineReceive(std::string_view bytes);

}  // namespace torvanix
