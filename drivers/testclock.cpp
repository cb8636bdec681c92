// The test clock: a fixed start date and seconds that move only when a test
// or a wait of the door moves them, so tests never sleep.
#include <algorithm>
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

// What a wait asks for is worked out from readings in hundredths, and what
// is left of a pause can come out a rounding error above nothing: a wait for
// any time at all moves the reading on, by at least a hundredth, so that no
// wait can stall the clock.
double AtLeastAHundredth(double seconds) {
  return seconds > 0 ? std::max(seconds, 0.01) : seconds;
}

void TestClockSleep(double seconds) {
  ClockAdvance(AtLeastAHundredth(seconds));
}

void TestClockWait(double seconds) {
  seconds = AtLeastAHundredth(seconds);
  if (Clock.TestWaitHook != nullptr) return Clock.TestWaitHook(seconds);
  ClockAdvance(seconds);
}

void ClockUseReal() {
  Clock = ClockState{};
}

}  // namespace torvanix
