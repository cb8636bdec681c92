// The test line's operations: bytes are kept instead of sent, and its waits
// are waits of the test clock, where tests script what the caller does.
#include "drivers/testline.h"

#include "drivers/clock.h"

namespace torvanix {

TestLineState TestLine;

namespace {

void TestOpen(const LineSettings& settings) {
  TestLine.Closed = false;
  TestLine.OpenedPort = settings.Port;
  TestLine.OpenedRate = settings.Rate;
  TestLine.OpenedLineControl = settings.LineControl;
  TestLine.Receive = settings.Receive;
}
int TestWrite(const uint8_t* bytes, int count) {
  if (TestLine.Stalled) return 0;
  TestLine.Sent.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  return count;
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
int NoDescriptor() {
  return -1;
}
void NoWakeUps() {}

}  // namespace

const LineOps TestLineOps = {TestOpen,        TestWrite,  TestClockWait, TestCarrierLost,
                             TestClearToSend, TestSetRts, TestClose,     NoDescriptor,
                             NoDescriptor,    NoWakeUps,  TestClockWait, NoLineFault};

void TestLineReceive(std::string_view bytes) {
  if (TestLine.Receive == nullptr) return;
  for (char c : bytes) TestLine.Receive(static_cast<uint8_t>(c));
}

}  // namespace torvanix
