// The test clock: a fixed start date and seconds that move only when a test
// or a wait of the door moves them, so tests never sleep.
#include <cmath>

#include "drivers/clock.h"

namespace torvanix {

void TestClockMoment(long& day, double& seconds) {
  const double whole = std::floor(Clock.TestSeconds / 86400.0);
  day = Clock.TestStartDay + static_cast<long>(whole);
  seconds = Clock.TestSeconds - whole * 86400.0;
}

void ClockUseTest(int year, int month, int day, double secondsOfDay) {
  Clock = ClockState{};
  Clock.Backend = ClockBackend::Test;
  Clock.TestStartDay = DaysFromCivil(year, month, day);
  Clock.TestSeconds = secondsOfDay;
}

void ClockAdvance(double seconds) {
  Clock.TestSeconds += seconds;
}

void TestClockWait(double seconds) {
  if (Clock.TestWaitHook != nullptr) return Clock.TestWaitHook(seconds);
  ClockAdvance(seconds);
}

void ClockUseReal() {
  Clock = ClockState{};
}

}  // namespace torvanix
