// Carrier loss, TORVANIX.ERR, the closing messages and the exit.
#include "door/endcall.h"

#include <algorithm>

#include "door/door.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/files.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/signals.h"
#include "drivers/systemlog.h"

namespace torvanix {

namespace {

std::string NodeName() {
  const std::string& node = Call.Lines[DropLine::PortNumber];
  return node.empty() ? "" : "node " + node + ": ";
}

}  // namespace

void CheckCarrier() {
  if (Call.LocalMode != 0) return;
  Time.CallEnding = PortCarrierLost();
  if (Time.CallEnding != 1) return;
  PortClose();
  Call.LocalMode = 1;
  Time.CallEnding = 1;
  ScreenClearWindow();
  const std::string notice = " Carrier Dropped - Returning to " + Config.BbsName + " ";
  const int column = FloorHalf(51 - static_cast<int>(Config.BbsName.size()));
  ScreenWrite(13, std::max(1, column), notice, 79);
  Output.TextBuffer =
      Call.Lines[DropLine::Name] + " Dropped Carrier on " + ClockDate() + " at " + ClockTime();
  LogError(Identity.BaseName);
}

bool LocalEndAsked(const std::string& key) {
  // A local game: no caller's rate (a lost caller's call is no local game).
  if (Call.LocalMode != 1 || TextValue(Call.Lines[DropLine::ConnectRate]) != 0) return false;
  if (key != std::string(1, CtrlC) && !HangUpSignalled.load()) return false;
  Call.LocalEnd = true;
  Time.CallEnding = 1;
  return true;
}

void LogError(const std::string& baseName) {
  Guarded(TrapLocation::ErrorLog,
          [&] { TextFileAppendLine(baseName + ".ERR", Output.TextBuffer); });
  // With no console, the line is the only word a person gets of it.
  if (Console.Backend == ConsoleBackend::Headless) SystemLogLine(NodeName() + Output.TextBuffer);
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
  if (Port.Opened) PortClose();
  ScreenSetWindow(1, ScreenRows);
  ScreenShowCursor(true);
  ScreenSetColour(7, 0);
  ProcessExit(0);
}

}  // namespace torvanix
