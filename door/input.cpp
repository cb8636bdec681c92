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
  // The remote caller's key goes first; the console is read only when there is none.
  key = TakeCallerKey();
  if (key.empty()) {
    key = ConsoleReadKey();
    // The key is cleared as the call ends, so a Ctrl-C is not also taken as a command.
    if (LocalEndAsked(key)) key.clear();
  } else if (key != "\r") {
    DropEnterAfter();
  }
  key = UpperCase(key);
}

void CheckInactivity(IdleWatch& watch) {
  CheckInactivity(watch, ClockNow());
}

void CheckInactivity(IdleWatch& watch, double now) {
  if (now > watch.WarningTime && !watch.Warned) {
    NewLine();
    PrintYellow("You have 1 minute to enter a command ");
    NewLine();
    PrintYellow("or you will be returned to the BBS!!");
    NewLine();
    watch.Warned = true;
    NewLine();
  }
  // Tested apart from the warning, so one late pass can print both. Unlike the warning, no flag
  // stops it repeating on a later pass.
  if (now > watch.TimeOut) {
    NewLine();
    PrintRed("You have not input anything in " + watch.Limit + " minutes!!");
    NewLine();
    PrintRed("You are now being returned to the BBS.");
    NewLine();
    EndCallFor(CallEnd::Inactive);
  }
}

namespace {

// The minutes-left field's text for the whole minutes it last showed,
// formatted again only when the minute changes.
struct MinutesMemo {
  // NaN equals nothing, so the first comparison always fails and fills the memo.
  double Minutes = std::nan("");
  std::string Text;
  double Value = 0;  // the text's value, as the warning reads it
};

MinutesMemo Memo;

const MinutesMemo& MinutesLeftAt(double callEndTime, double now) {
  // Rounds down: 150 seconds left give 2, 59 give 0, and one second past the end gives -1.
  const double minutes = std::floor((callEndTime - now) / 60.0);
  if (minutes != Memo.Minutes) {
    Memo.Text = NumberText(minutes);
    Memo.Value = TextValue(Memo.Text);
    Memo.Minutes = minutes;
  }
  return Memo;
}

}  // namespace

std::string MinutesLeftText(double callEndTime) {
  return MinutesLeftAt(callEndTime, ClockNow()).Text;
}

void ShowMinutesLeft(double callEndTime) {
  ShowMinutesLeft(callEndTime, ClockNow());
}

void ShowMinutesLeft(double callEndTime, double now) {
  const MinutesMemo& minutes = MinutesLeftAt(callEndTime, now);
  // Due from just under four minutes: 239 seconds floor to 3. Nothing here resets it.
  if (minutes.Value <= 3) Time.TimeWarningDue = true;
  if (minutes.Text != Time.ShownMinutes) {
    // Blanked first, or going from 10 to 9 would leave the old 0 behind.
    ScreenWrite(24, 76, "    ", 79);
    ScreenWrite(24, 76, minutes.Text, 79);
    Time.ShownMinutes = minutes.Text;
  }
}

}  // namespace torvanix
