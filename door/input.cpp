// Key reads, the idle warning and time-out, and the minutes-left field.
#include "door/input.h"

#include <cmath>

#include "door/callerkeys.h"
#include "door/door.h"
#include "door/endcall.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/screen.h"

namespace torvanix {

void GetKey(std::string& key) {
  key = TakeCallerKey();
  if (key.empty()) {
    key = ConsoleReadKey();
    if (LocalEndAsked(key)) key.clear();
  } else if (key != "\r") {
    DropEnterAfter();
  }
  key = UpperCase(key);
}

void CheckInactivity(IdleWatch& watch) {
  const double now = ClockNow();
  if (now > watch.WarningTime && !watch.Warned) {
    NewLine();
    PrintYellow("You have 1 minute to enter a command ");
    NewLine();
    PrintYellow("or you will be returned to the BBS!!");
    NewLine();
    watch.Warned = true;
    NewLine();
  }
  if (now > watch.TimeOut) {
    NewLine();
    PrintRed("You have not input anything in " + watch.Limit + " minutes!!");
    NewLine();
    PrintRed("You are now being returned to the BBS.");
    NewLine();
    EndCallFor(CallEnd::Inactive);
  }
}

std::string MinutesLeftText(double callEndTime) {
  return NumberText(std::floor((callEndTime - ClockNow()) / 60.0));
}

void ShowMinutesLeft(double callEndTime) {
  const std::string minutes = MinutesLeftText(callEndTime);
  if (TextValue(minutes) <= 3) Time.TimeWarningDue = true;
  if (minutes != Time.ShownMinutes) {
    ScreenWrite(24, 76, "    ", 79);
    ScreenWrite(24, 76, minutes, 79);
    Time.ShownMinutes = minutes;
  }
}

}  // namespace torvanix
