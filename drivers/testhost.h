// The test host: every backend of the door replaced by its stand-in (the test
// clock, the test keyboard, the test line, waits that move the test clock),
// so a whole call runs inside a test or a benchmark and never sleeps.
#pragma once

namespace torvanix {

// Selects every stand-in, empty, with the test clock at the given local date
// and second of the day.
void UseTestHost(int year, int month, int day, double secondsOfDay);

}  // namespace torvanix
