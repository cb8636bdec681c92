// Logon of a local run, ProperName and the moment the caller's time ends.
#include "door/logon.h"

#include <vector>

#include "door/door.h"
#include "door/output.h"
#include "door/status.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/files.h"
#include "drivers/idle.h"
#include "drivers/port.h"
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

void LocalLogon() {
  Call.Lines[10] = "TRUE";
  PrintYellow("Local Mode Selected:");
  NewLine();
  std::string name;
  while (name.empty()) LocalInputLine("Enter your name -=> ? ", name);
  Call.Lines[2] = name;
  Call.Lines[5] = "0";
  Call.Lines[7] = "999";
  Call.Lines[11] = "N/A";
  Config.BbsName = "DOS";
  Call.BbsType = "DOS";
}

}  // namespace

void LocalInputLine(const std::string& prompt, std::string& answer) {
  ScreenPrint(prompt);
  answer.clear();
  for (;;) {
    const std::string key = ConsoleReadKey();
    if (key.empty()) {
      IdleWaitForInput(0.02);
    } else if (key == "\r") {
      break;
    } else if (key == "\b") {
      if (answer.empty()) continue;
      answer.pop_back();
      ScreenCursorLeft();
      ScreenPrint(" ");
      ScreenCursorLeft();
    } else if (key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32) {
      answer += key;
      ScreenPrint(key);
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

void ReloadDropFileCopy(std::array<std::string, DropFileLines + 1>& copy) {
  std::vector<std::string> lines;
  Guarded(4, [&] { lines = TextFileRead(Call.DropFilePath); });
  for (size_t i = 0; i < lines.size() && i < DropFileLines; ++i) copy[i + 1] = Trim(lines[i]);
}

void SetCallEnd() {
  Call.CallEndTime = ClockNow() + TextValue(Call.Lines[7]) * 60 - 60;
}

void Logon() {
  PortParameters port;
  if (Call.LocalMode == 1) LocalLogon();
  PortOpen(port.Port, port.Irq, port.DataBits, port.Parity, port.Rate, port.FlowMode);
  ProperName(Call.Lines[2]);
  if (Call.LocalMode != 1) PortSetCarrierMode(1);
  SetCallEnd();
  std::string scratch;
  DrawStatusLine(scratch);
}

}  // namespace torvanix
