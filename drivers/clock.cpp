// The real clock: the local time of day, the date and the time texts; the
// test clock (testclock.cpp) stands in for it when the backend says so.
#include "drivers/clock.h"

#include <sys/time.h>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace torvanix {

ClockState Clock;

long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  const long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long days, int& year, int& month, int& day) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

namespace {

// The local minute of the last reading: the second it began at, its day and
// its seconds into that day. Local time changes its offset only at a whole
// minute, so within one minute the moment follows from the seconds alone,
// and the time zone is consulted once a minute, not at every reading.
struct LocalMinute {
  time_t Start = 0;
  bool Known = false;
  long Day = 0;
  double Seconds = 0;
};

LocalMinute Minute;

void LearnMinute(time_t now) {
  tm local{};
  localtime_r(&now, &local);
  Minute.Start = now - local.tm_sec;
  Minute.Known = true;
  Minute.Day = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  Minute.Seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0;
}

// The current local moment as a day number and seconds into that day.
void LocalMoment(long& day, double& seconds) {
  if (Clock.Backend == ClockBackend::Test) return TestClockMoment(day, seconds);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  if (!Minute.Known || tv.tv_sec < Minute.Start || tv.tv_sec >= Minute.Start + 60) {
    LearnMinute(tv.tv_sec);
  }
  day = Minute.Day;
  seconds = Minute.Seconds + static_cast<double>(tv.tv_sec - Minute.Start) + tv.tv_usec / 1e6;
}

}  // namespace

double ClockNow() {
  long day = 0;
  double seconds = 0;
  LocalMoment(day, seconds);
  if (!Clock.Started) {
    Clock.Started = true;
    Clock.RunStartDay = day;
  }
  const double total = (day - Clock.RunStartDay) * 86400.0 + seconds;
  // A hair over the reading so that 0.1 s steps of binary fractions do not
  // floor to the hundredth below.
  return std::floor(total * 100.0 + 1e-6) / 100.0;
}

std::string ClockDate() {
  long day = 0;
  double seconds = 0;
  LocalMoment(day, seconds);
  int y = 0, m = 0, d = 0;
  CivilFromDays(day, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", m, d, y);
  return text;
}

std::string ClockTime() {
  long day = 0;
  double seconds = 0;
  LocalMoment(day, seconds);
  const int s = static_cast<int>(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return text;
}

int ClockMonthNumber() {
  long day = 0;
  double seconds = 0;
  LocalMoment(day, seconds);
  int y = 0, m = 0, d = 0;
  CivilFromDays(day, y, m, d);
  return y * 100 + m;
}

void ClockSleep(double seconds) {
  if (seconds <= 0) return;
  if (Clock.Backend == ClockBackend::Test) return TestClockSleep(seconds);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace torvanix
