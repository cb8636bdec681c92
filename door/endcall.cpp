// The call's end, carrier loss, TORVANIX.ERR, the closing messages and the
// exit.
#include "door/endcall.h"

#include <algorithm>

#include "door/door.h"
#include "door/names.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/files.h"
#include "drivers/port.h"
#include "drivers/process.h"
#include "drivers/screen.h"
#include "drivers/signals.h"
#include "drivers/systemlog.h"

namespace torvanix {

namespace {

std::string NodeName() {
  const std::string& node = CallNode();
  return node.empty() ? "" : "node " + node + ": ";
}

// The caller is gone: the line is closed and the console tells the sysop.
void CarrierDropped() {
  PortClose();
  ScreenClearWindow();
  const std::string notice = " Carrier Dropped - Returning to " + Config.BbsName + " ";
  const int column = FloorHalf(51 - static_cast<int>(Config.BbsName.size()));
  ScreenWrite(13, std::max(1, column), notice, 79);
  Output.TextBuffer =
      Call.Lines[DropLine::Name] + " Dropped Carrier on " + ClockDate() + " at " + ClockTime();
  LogError(Identity.BaseName);
  const std::string fault = PortLineFault();
  if (fault.empty()) return;
  Output.TextBuffer =
      Call.Lines[DropLine::Name] + " " + fault + " on " + ClockDate() + " at " + ClockTime();
  LogError(Identity.BaseName);
}

}  // namespace

void EndCallFor(CallEnd why) {
  if (why == CallEnd::CarrierLost) {
    if (!CallerOnLine()) return;
    Call.Ending = why;
    CarrierDropped();
    return;
  }
  if (Call.Ending == CallEnd::Playing) Call.Ending = why;
}

void CheckCarrier() {
  if (CallerOnLine() && PortCarrierLost()) EndCallFor(CallEnd::CarrierLost);
}

bool LocalEndAsked(const std::string& key) {
  // Neither Ctrl-C nor a signal: the rest is not asked at every key.
  if ((key.size() != 1 || key[0] != CtrlC) && !HangUpSignalled.load()) return false;
  // A local game: no caller's rate. The error trap's messages are not
  // cut short.
  if (!Call.LocalRun || Output.LocalOnly) return false;
  if (TextValue(Call.Lines[DropLine::ConnectRate]) != 0) return false;
  EndCallFor(CallEnd::LocalEnd);
  return true;
}

// A log that cannot be written (disk full, a file the door may not write)
// sends its line to the system log with why, and is no error of its own: a
// failure is never silent, and the goodbye that follows a carrier loss still
// stores the caller's dollars. The line is made plain as a name is: parts
// of it come from the drop file (the node, the name, the path), and no
// escape in them may work on the terminal of a sysop reading the log.
void LogError(const std::string& baseName) {
  std::string unwritten;
  try {
    TextFileAppendLine(baseName + ".ERR", PlainName(Output.TextBuffer));
  } catch (const RunTimeError& error) {
    const std::string cause = RunTimeErrorCause(error);
    unwritten = " (" + baseName + ".ERR not written: error " + std::to_string(error.Code) +
                (cause.empty() ? "" : ", " + cause) + ")";
  }
  // With no console, the line is the only word a person gets of it.
  if (!unwritten.empty() || Console.Backend == ConsoleBackend::Headless)
    SystemLogLine(PlainName(NodeName() + Output.TextBuffer + unwritten));
}

void CloseDoor(const std::string& title) {
  Hooks.PollHotKeys = nullptr;  // the door is closing: F7 and F10 are over
  NewLine();
  PrintCyan("Closing the ");
  PrintGreen(std::string(title));
  PrintCyan(" door . . .");
  NewLine();
  PrintMagenta("Returning to ");
  PrintRed(Config.BbsName + ".");
  NewLine();
  PrintGreen("Please wait for the BBS to reload . . .");
  NewLine();
  Output.TextBuffer.clear();
  ExitProgram(Output.TextBuffer);
}

void ExitProgram(std::string& lastText) {
  Hooks.PollHotKeys = nullptr;
  if (Port.Opened) PortClose();
  ScreenSetWindow(1, ScreenRows);
  ScreenShowCursor(true);
  Output.PendingPrefix = "\x1b[5;l";
  PrintWhite(lastText);
  ScreenSetColour(7, 0);
  ProcessExit(0);
}

void EndUntrapped() {
  ShowCursor();
  if (Port.Opened) PortClose();
  ScreenSetWindow(1, ScreenRows);
  ScreenSetColour(7, 0);
  ProcessExit(0);
}

}  // namespace torvanix
