// The door's clock: time of day in seconds since midnight with hundredths, and
// the date and time as texts. A real clock for runs, a test clock for tests.
//
// Within one run the seconds count on past 86400 after midnight, so a caller
// playing across midnight neither gains a day nor waits forever; the date and
// time texts always name the real moment.
#pragma once

#include <string>

namespace torvanix {

enum class ClockBackend { Real, Test };

struct ClockState {
  ClockBackend Backend = ClockBackend::Real;
  long RunStartDay = 0;  // days since 1970-01-01 (local) of the run's first reading
  bool Started = false;
  // Test clock: a fixed start date and the seconds elapsed since its midnight.
  long TestStartDay = 0;
  double TestSeconds = 0;
  // Called by every wait of the door on the test host (the idle waits, the
  // test line's waits) in place of the time passing; null moves the clock on.
  // Tests script keys and caller bytes through it.
  void (*TestWaitHook)(double seconds) = nullptr;
};

extern ClockState Clock;

// Seconds since midnight of the run's first day, in hundredths.
double ClockNow();
// Today's date as MM-DD-YYYY and the time of day as HH:MM:SS.
std::string ClockDate();
std::string ClockTime();
// The month as YYYYMM, for month comparisons.
int ClockMonthNumber();
// Sleeps; the test clock just moves on.
void ClockSleep(double seconds);

// Test clock (testclock.cpp): starts at the given local date and second of
// the day, and moves on only when told.
void ClockUseTest(int year, int month, int day, double secondsOfDay);
void ClockAdvance(double seconds);
// A wait on the test host: the hook, or else the clock moves on; a sleep
// there moves the clock on. A wait or sleep for any time at all moves the
// clock on at least a hundredth (the clock's reading).
void TestClockWait(double seconds);
void TestClockSleep(double seconds);
void TestClockMoment(long& day, double& seconds);
void ClockUseReal();

// Days since 1970-01-01 for a civil date, and back.
long DaysFromCivil(int year, int month, int day);
void CivilFromDays(long days, int& year, int& month, int& day);

}  // namespace torvanix
