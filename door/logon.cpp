// The logon: a remote caller from the drop file with the line opened at the
// port parameters, or a local run asked for a name; ProperName, the moment
// the caller's time ends and the shell's copy of the drop file.
#include "door/logon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "door/charset.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/endcall.h"
#include "door/names.h"
#include "door/output.h"
#include "door/status.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/files.h"
#include "drivers/idle.h"
#include "drivers/line.h"
#include "drivers/port.h"
#include "drivers/process.h"
#include "drivers/screen.h"

namespace torvanix {

namespace {

struct PortParameters {
  int Port = 0;
  int Irq = 0;
  int DataBits = 0;
  int Parity = 0;
  int32_t Rate = 0;
  int FlowMode = 0;
};

constexpr int FlowBoth = 3;
// The local name prompt has no time limit and no idle time-out: a pass that
// found no key sleeps until a key, a watcher or a hang-up signal wakes it,
// this long at the most.
constexpr double NamePromptSleep = 3600;

// A drop-file figure rounded to a whole number that must fit the driver's
// argument; one that does not is an overflow for the error trap. An infinite
// or NaN figure (a port of "1E999") fits nothing, and converting it would be
// undefined: the test is written so that NaN fails it too.
int WholeNumber(const std::string& text, double lowest, double highest) {
  const double value = std::nearbyint(TextValue(text));
  if (!(value >= lowest && value <= highest)) RaiseRunTimeError(ErrorCode::Overflow);
  return static_cast<int>(value);
}

void LocalLogon() {
  Call.Lines[DropLine::AnsiFlag] = "TRUE";
  PrintYellow("Local Mode Selected:");
  NewLine();
  std::string name;
  while (name.empty()) {
    LocalInputLine("Enter your name -=> ? ", name);
    name = Trim(PlainName(name));
  }
  Call.Lines[DropLine::Name] = name;
  Call.Lines[DropLine::ConnectRate] = "0";
  Call.Lines[DropLine::MinutesLeft] = "999";
  Call.Lines[DropLine::Security] = "N/A";
  Config.BbsName = "DOS";
  Call.BbsType = "DOS";
}

// The port parameters of a remote call: the rate is the locked rate when it
// is above 2400, else the connect rate.
PortParameters RemotePort() {
  const double locked = TextValue(Call.Lines[DropLine::LockedRate]);
  Call.PortSpeed =
      locked > 2400 ? Call.Lines[DropLine::LockedRate] : Call.Lines[DropLine::ConnectRate];
  PortParameters port;
  Guarded(TrapLocation::PortNumbers, [&] {
    port.Port = WholeNumber(Call.Lines[DropLine::PortNumber], INT16_MIN, INT16_MAX);
    port.Rate = WholeNumber(Call.PortSpeed, INT32_MIN, INT32_MAX);
  });
  port.Irq = port.Port >= 1 && port.Port <= 4 ? Config.ComIrq[port.Port] : 0;
  port.DataBits = 8;
  port.Parity = 0;
  port.FlowMode = FlowBoth;
  return port;
}

// Reads and translates the drop file; a caller the board calls local makes
// a local run with no line.
PortParameters RemoteLogon() {
  ReadDropFile();
  DetectDropFormat();
  if (Call.Lines[DropLine::ConnectRate] == "0") {
    Call.LocalRun = true;
    return PortParameters{};
  }
  return RemotePort();
}

bool LocalCommandLine() {
  return Call.DropFilePath.empty() || Call.DropFilePath.find("LOCAL") == 0;
}

// A local game with no console to play on ends at once: started LOCAL, the
// person at the terminal is told why; forced local by a missing or short
// TORVANIX.cfg in a call from the board, the log says so.
[[noreturn]] void EndWithoutConsole() {
  if (LocalCommandLine()) {
    ProcessReport("a local game needs a console: " + Console.Failure);
  } else {
    Output.TextBuffer = "Config file not found on " + ClockDate() + " at " + ClockTime();
    LogError(Identity.BaseName);
  }
  Output.TextBuffer.clear();
  ExitProgram(Output.TextBuffer);
}

}  // namespace

void LocalInputLine(const std::string& prompt, std::string& answer) {
  ScreenPrint(prompt);
  answer.clear();
  for (;;) {
    // The wait reads the keys that wake it: a pass takes what it read, and
    // asks the terminal nothing more before the next wait.
    const std::string key = ConsoleTakeKey();
    if (LocalEndAsked(key)) {
      Output.TextBuffer.clear();
      ExitProgram(Output.TextBuffer);  // no player yet: nothing to save
    }
    if (key.empty()) {
      IdleWaitForInput(NamePromptSleep);
    } else if (key == "\r") {
      break;
    } else if (key == "\b") {
      if (answer.empty()) continue;
      const size_t shown = PlainName(answer).size();
      answer.pop_back();
      if (PlainName(answer).size() == shown) continue;
      ScreenCursorLeft();
      ScreenPrint(" ");
      ScreenCursorLeft();
    } else if (key.size() == 1) {
      // Kept as typed, shown as the name will be: an escape sequence shows
      // nothing and goes whole.
      const size_t shown = PlainName(answer).size();
      answer += key;
      if (PlainName(answer).size() > shown) ScreenPrint(key);
    }
  }
  ScreenNewLine();
  answer = Trim(answer);
}

void ProperName(std::string& name) {
  const std::string word = Trim(LowerCase(name));
  std::string result = UpperCase(word.substr(0, 1));
  for (size_t i = 1; i < word.size(); ++i) {
    const char c = word[i];
    if (!result.empty() && result.back() == ' ') {
      if (c == ' ') continue;
      result += UpperCase(std::string(1, c));
    } else {
      result += c;
    }
  }
  name = Trim(result);
}

void ReloadDropFileCopy(DropFileText& copy) {
  std::vector<std::string> lines;
  Guarded(TrapLocation::DropFileReload, [&] { lines = TextFileRead(Call.DropFilePath); });
  for (size_t i = 0; i < lines.size() && i < DropFileLines; ++i) copy[i + 1] = Trim(lines[i]);
  // The copy keeps the minutes at entry 7 whichever line of the file holds them.
  const int minutes = DropFileMinutesLine();
  if (minutes == DropLine::MinutesLeft) return;
  const bool held = static_cast<size_t>(minutes) <= lines.size();
  copy[DropLine::MinutesLeft] = held ? Trim(lines[static_cast<size_t>(minutes) - 1]) : "";
}

void SetCallEnd() {
  Call.CallEndTime = ClockNow() + TextValue(Call.Lines[DropLine::MinutesLeft]) * 60 - 60;
}

void OpenRemoteConsole() {
  if (Config.Console.substr(0, 1) != "Y") return;
  std::vector<int> lines{STDIN_FILENO, STDOUT_FILENO};
  for (int port = 1; port <= ComPorts; ++port) {
    const std::string& device = Config.ComDevice[port];
    const int fd = std::max(LineDescriptorNumber(device), LineTelnetDescriptorNumber(device));
    if (fd >= 0) lines.push_back(fd);
  }
  ConsoleOpen(lines, true);
}

void Logon() {
  PortParameters port;
  if (Call.LocalRun) {
    if (Console.Backend == ConsoleBackend::Headless) EndWithoutConsole();
    LocalLogon();
  } else {
    port = RemoteLogon();
  }
  Port.Devices = Config.ComDevice;
  if (!Call.LineDevice.empty() && port.Port >= 1 && port.Port <= ComPorts)
    Port.Devices[port.Port] = Call.LineDevice;
  Guarded(TrapLocation::PortOpen, [&] {
    PortOpen(port.Port, port.Irq, port.DataBits, port.Parity, port.Rate, port.FlowMode);
  });
  ProperName(Call.Lines[DropLine::Name]);
  if (!Call.LocalRun) PortSetCarrierMode(1);
  ChooseCallerCharset();
  SetCallEnd();
  std::string scratch;
  DrawStatusLine(scratch);
}

}  // namespace torvanix
