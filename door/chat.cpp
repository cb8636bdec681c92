// The chat loop: the caller's bytes a burst at a time, then one local key,
// until the sysop's ESC or the caller's carrier loss.
#include "door/chat.h"

#include <algorithm>

#include "door/callerkeys.h"
#include "door/door.h"
#include "door/endcall.h"
#include "door/output.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/screen.h"

namespace torvanix {

namespace {

const std::string Escape = "\x1b";
constexpr char Cr = '\r';
constexpr char Bs = '\b';
constexpr int WrapColumn = 72;
// The chat has no deadline of its own: a pass that found nothing sleeps
// until a key, a byte from the caller, a watcher or a hang-up wakes it,
// looking up at least this often all the same.
constexpr double NothingDue = 60;
// The caller's keys are read on a clock in hundredths: a lone ESC is due one
// hundredth after its time.
constexpr double Hundredth = 0.01;

bool PastWrapColumn() {
  return Screen.CursorColumn > WrapColumn;
}

// Enter: the line is ended, and the CR itself follows with a line feed in
// front, in the typing side's colour, so both screens show an empty line.
// Locally the CR ends the line as the console's print does.
void TypedEnter(const ColourPair& colour) {
  NewLine();
  Output.PendingPrefix = "\n";
  std::string empty;
  PrintPair(colour, empty);
  ScreenNewLine();
  if (SendingToCaller()) PortSend("\r");
}

void LocalNotice() {
  ScreenSetColour(15, 0);
  ScreenPrint("Sysop, press ");
  ScreenSetColour(14, 0);
  ScreenPrint("ESC ");
  ScreenSetColour(15, 0);
  ScreenPrint("to exit.");
}

// The caller's side: the keys waiting now, each judged by the first
// character the key holds; some end the side's pass. True when the caller
// typed anything.
bool CallerSide(std::string& key) {
  bool typed = false;
  for (std::string next = TakeCallerKey(); !next.empty(); next = TakeCallerKey()) {
    typed = true;
    key += next;
    const char first = key[0];
    if (first == Escape[0]) {
      key.clear();  // the caller cannot end the chat
      break;
    }
    if (key == " " && PastWrapColumn()) {
      NewLine(key);
      break;
    }
    if (first == Cr) {
      key.clear();
      TypedEnter(Cyan);
      break;
    }
    if (first == Bs) {
      EraseLastChar(key);
      break;
    }
    const auto code = static_cast<unsigned char>(first);
    if (code < 32 || code == 127) continue;  // held at the front: what follows is not shown
    PrintCyan(key);
  }
  return typed;
}

// The sysop's side: one key from the local keyboard; false when none came.
// Any key but those below is shown as it is, special keys too.
bool SysopSide(std::string& key) {
  key = ConsoleReadKey();
  if (key.empty() || key == Escape) return !key.empty();
  if (key == " " && PastWrapColumn()) {
    NewLine(key);
    return true;
  }
  if (key == std::string(1, Cr)) {
    key.clear();
    TypedEnter(White);
    return true;
  }
  if (key == std::string(1, Bs)) {
    EraseLastChar(key);
    key.clear();
  }
  PrintWhite(key);
  return true;
}

// The caller is gone (a hang-up, a hang-up signal, a stalled line): the
// chat ends, and the door's carrier check logs it and closes the line, so the
// wait the chat came from ends the call.
bool CallerGone() {
  if (!PortCarrierLost()) return false;
  CheckCarrier();
  return true;
}

// The sysop is gone: the console's terminal went away and nobody watches,
// so no ESC can ever come.
bool SysopGone() {
  return Console.Backend == ConsoleBackend::Headless && !IdleSysopThere();
}

// How long a pass that found nothing may sleep: until a lone ESC from the
// caller turns into the ESC key (which the chat drops, so that what the
// caller sends next is not read as the rest of an escape sequence).
double UntilDue() {
  return std::min(NothingDue, LoneEscapeDue() + Hundredth - ClockNow());
}

}  // namespace

void SysopChat(std::string& key) {
  NewLine();
  PrintGreen("<Chat Mode Engaged>");
  NewLine();
  LocalNotice();
  NewLine();
  ShowCursor();
  while (key != Escape && !CallerGone() && !SysopGone()) {
    const bool callerTyped = CallerSide(key);
    if (!SysopSide(key) && !callerTyped) IdleWaitForInput(UntilDue());
  }
  NewLine();
  PrintGreen("<Chat Mode Ended>");
  NewLine();
}

}  // namespace torvanix
