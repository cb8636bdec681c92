// The choice of every stand-in at once.
#include "drivers/testhost.h"

#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/systemlog.h"
#include "drivers/testline.h"

namespace torvanix {

// Each state is replaced whole, so an earlier test's sent bytes and log lines are gone; set line
// flags such as Stalled after this call.
void UseTestHost(int year, int month, int day, double secondsOfDay) {
  TestLine = TestLineState{};
  TestLine.Enabled = true;
  ConsoleUseTest();
  ClockUseTest(year, month, day, secondsOfDay);
  Idle = IdleState{};
  Idle.Backend = IdleBackend::Test;
  SystemLog = SystemLogState{};
  // Must follow the reset, which puts Backend back to Syslog.
  SystemLog.Backend = SystemLogBackend::Test;
}

}  // namespace torvanix
