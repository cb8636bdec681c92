// The two waits for the caller, the paged line end and the checks every pass
// makes: time limit, minutes left and carrier, inactivity. A pass that found
// nothing sleeps until input comes or the first of its checks falls due. The
// waits are where an ended call leaves for the goodbye: work under way (a
// spin, a chat) notes the end and finishes, and the next wait leaves.
#include "door/waits.h"

#include <algorithm>
#include <cmath>

#include "door/callerkeys.h"
#include "door/door.h"
#include "door/endcall.h"
#include "door/flow.h"
#include "door/input.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"

namespace torvanix {

namespace {

constexpr size_t LongestLine = 253;
// The checks compare "now > due" on a clock read in hundredths: a check is
// due one hundredth after its time.
constexpr double Hundredth = 0.01;
// An ESC the caller sent alone is the ESC key this long after it came (the
// caller's keys wait as long for the rest of an escape sequence).

void ArmIdleCheck() {
  const double now = ClockNow();
  IdleWatch& idle = Time.Idle;
  idle.Limit = "3";
  idle.TimeOut = std::floor(now + TextValue(idle.Limit) * 60);
  idle.WarningTime = std::floor(now + 120);
}

// The call is over: a wait of the goodbye sequence stops with an empty
// answer (the goodbye runs once per departure); anywhere else the call
// leaves for the goodbye.
bool CallMustEnd() {
  LeaveIfCallOver();
  if (!CallIsOver()) return false;
  Prompt.InputText.clear();
  return true;
}

// Once the call is over for another reason the limit is not announced: the
// goodbye's own waits then pass through here, and the time is long gone.
void CheckTimeLimitAt(double now) {
  if (CallIsOver() || TextValue(Time.ShownMinutes) > 0) return;
  if (now > Call.CallEndTime) {
    NewLine();
    PrintWhiteOnRed(">< Time Limit Exceeded ><");
    EndCallFor(CallEnd::TimeUp);
    LeaveIfCallOver();
  }
}

// The checks of a pass, all as of the pass's one reading of the clock.
void PassChecks(double now) {
  LocalEndAsked("");
  CheckTimeLimitAt(now);
  ShowMinutesLeft(Call.CallEndTime, now);
  CheckCarrier();
  CheckInactivity(Time.Idle, now);
}

// When the minutes field next steps down: floor((end - now) / 60) drops
// from m to m - 1 just after end - 60 m.
double NextMinuteAt(double now) {
  const double end = Call.CallEndTime;
  return end - 60.0 * std::floor((end - now) / 60.0) + Hundredth;
}

// The first moment at which a check of the pass has something to do: the
// minutes field, the time limit, the idle warning and time-out, a lone ESC
// becoming the ESC key. A time already past is due at once: its check has
// not acted on it yet (acting ends the wait or clears it).
double NextDue(double now) {
  double due = std::min(NextMinuteAt(now), Call.CallEndTime + Hundredth);
  const IdleWatch& idle = Time.Idle;
  if (!idle.Warned) due = std::min(due, idle.WarningTime + Hundredth);
  due = std::min(due, idle.TimeOut + Hundredth);
  return std::min(due, LoneEscapeDue() + Hundredth);
}

// A pass found nothing: the door sleeps until a key, a byte from the caller,
// a watcher or a hang-up wakes it, or until the next check falls due, as
// of the pass's reading of the clock.
void SleepUntilDue(double now) {
  IdleWaitForInput(NextDue(now) - now);
}

std::string NextLineKey() {
  std::string key;
  if (!Prompt.TypeAhead.empty()) {
    key = Prompt.TypeAhead.substr(0, 1);
    Prompt.TypeAhead.erase(0, 1);
    return key;
  }
  ServiceHotKeys();
  key = ConsoleReadKey();
  if (LocalEndAsked(key)) return "";
  if (key.empty() && SendingToCaller()) {
    key = TakeCallerBurst();
    if (!key.empty()) LeaveIfCarrierLost();
  }
  return key;
}

// Enter: the text after the first ";" is stacked for the next line inputs.
void StackTypeAhead() {
  const size_t semicolon = Prompt.InputText.find(';');
  if (semicolon == std::string::npos) return;
  std::string rest = Prompt.InputText.substr(semicolon + 1);
  Prompt.InputText.erase(semicolon);
  for (char& c : rest) {
    if (c == ';') c = '\r';
  }
  Prompt.TypeAhead += rest + "\r";
}

// A printable key (or a burst of caller bytes starting with one); false when
// the line is full and ends here.
bool TakePrintable(const std::string& key) {
  if (Prompt.InputText.size() >= LongestLine) {
    Prompt.InputText += '\r';
    return false;
  }
  Prompt.InputText += key;
  const size_t n = Prompt.InputText.size();
  if (n >= 2 && Prompt.InputText[n - 1] == ' ' && Prompt.InputText[n - 2] == ' ') {
    Prompt.InputText = TrimRight(Prompt.InputText) + " ";
    EraseLastChar();
  }
  std::string echo = key;
  PrintWhite(echo);
  LeaveIfCarrierLost();
  return true;
}

// One key of a line: false when the line is finished.
bool TakeLineKey(const std::string& key) {
  if (key == "\b" || key == "\a") {
    if (!Prompt.InputText.empty()) {
      Prompt.InputText.pop_back();
      EraseLastChar();
    }
    return true;
  }
  if (key == "\r") {
    NewLine();
    Time.Idle.Warned = false;
    StackTypeAhead();
    HoldCallerBytes();  // the rest of the burst answers the next prompt
    return false;
  }
  const auto first = static_cast<unsigned char>(key[0]);
  if (first >= 0x20) return TakePrintable(key);  // DEL and CP437's letters too
  LeaveIfCarrierLost();
  return true;
}

}  // namespace

void WaitForKey() {
  if (CallMustEnd()) return;
  Output.LineCount = 0;
  ArmIdleCheck();
  Prompt.InputText.clear();
  while (Prompt.InputText.empty()) {
    const double now = ClockNow();
    PassChecks(now);
    ServiceHotKeys();
    GetKey(Prompt.InputText);
    if (CallIsOver()) break;
    if (Prompt.InputText.empty()) SleepUntilDue(now);
  }
  CallMustEnd();
}

void InputLine() {
  if (CallMustEnd()) return;
  ShowTimeWarning();
  PrintWhite(Output.TextBuffer + " ");
  Output.TextBuffer.clear();
  Prompt.InputText.clear();
  Output.LineCount = 0;
  ArmIdleCheck();
  FlushCallerKeys();
  for (;;) {
    const double now = ClockNow();
    PassChecks(now);
    if (CallMustEnd()) return;
    const std::string key = NextLineKey();
    if (key.empty()) {
      // A key that ended the call (Ctrl-C in a local game) is acted on at
      // the next pass, not after the sleep.
      if (!CallIsOver()) SleepUntilDue(now);
      continue;
    }
    if (!TakeLineKey(key)) break;
  }
  Prompt.InputText = Trim(Prompt.InputText);
  NewLine();
}

void PagedNewLine() {
  if (CallIsOver()) {
    NewLine(Output.TextBuffer);
    return;
  }
  const double now = ClockNow();
  CheckTimeLimitAt(now);
  ShowMinutesLeft(Call.CallEndTime, now);
  LeaveIfCarrierLost();
  NewLine(Output.TextBuffer);
  ++Output.LineCount;
  if (Output.LineCount == 23) PagePause();
}

void PagePause() {
  Output.LineCount = 0;
  if (CallIsOver()) return;
  PressEnterPrompt();
  Output.TextBuffer.clear();
  InputLine();
}

void ShowTimeWarning() {
  if (CallIsOver()) return;
  if (ClockNow() > Call.CallEndTime - 180 && Time.TimeWarningDue) {
    PrintWhiteOnRed(" <" + Trim(Time.ShownMinutes) + " min> ");
    Time.TimeWarningDue = false;
  }
}

void CheckTimeLimit() {
  CheckTimeLimitAt(ClockNow());
}

// The carrier check of the line input and the paged line end: a carrier lost
// now leaves for the goodbye at once; any other end is left to the waits.
void LeaveIfCarrierLost() {
  if (!SendingToCaller()) return;
  CheckCarrier();
  if (Call.Ending == CallEnd::CarrierLost) LeaveIfCallOver();
}

void LeaveIfCallOver() {
  if (CallIsOver() && !Call.InGoodbye) JumpToGoodbye();
}

}  // namespace torvanix
