// Drop files: reading, recognising the layout by the path, the translations
// of DOOR.SYS and CALLINFO.BBS in their fixed orders, and the rewrite.
#include "door/dropfile.h"

#include <vector>

#include "door/config.h"
#include "door/endcall.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/files.h"
#include "drivers/process.h"
#include "drivers/screen.h"

namespace torvanix {

namespace {

constexpr int ReadLocation = 5;
constexpr int TooLongLocation = 6;
constexpr int RewriteLocation = 9;
constexpr int SubscriptOutOfRange = 9;

struct Layout {
  const char* Name;  // what DropFilePath contains
  int Found;
  void (*Translate)();
};

// The tests run in this order and all are made; a later match translates on
// top of an earlier one.
constexpr Layout Layouts[] = {{"SFDOORS.DAT", 1, nullptr},
                              {"SFMAIN.DAT", 1, nullptr},
                              {"SFFILE.DAT", 1, nullptr},
                              {"SFMES.DAT", 1, nullptr},
                              {"CALLINFO.BBS", 2, TranslateCallinfo},
                              {"DOOR.SYS", 3, TranslateDoorSys}};

// CALLINFO.BBS connect rates by the speed code of its line 2.
constexpr const char* CallinfoRates[] = {"2400", "300", "1200", "9600", "19200", "0"};

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool StartsWith(const std::string& text, const char* start) {
  return text.rfind(start, 0) == 0;
}

// Shows the text at row 13, logs it and ends the program with it.
[[noreturn]] void EndWith(std::string text, int column, uint8_t attr) {
  ScreenWrite(13, column, text, attr);
  Output.TextBuffer = text;
  LogError(Identity.BaseName);
  ExitProgram(text);
}

std::string Moment() {
  return ClockDate() + " at " + ClockTime();
}

// Entry 5 from the speed code of line 2; other codes leave it as it is.
void DecodeCallinfoRate(const std::string& code) {
  const double value = TextValue(code);
  for (int i = 0; i < 6; ++i) {
    if (value == i) Call.Lines[5] = CallinfoRates[i];
  }
}

}  // namespace

void ReadDropFile() {
  TouchFile(Call.DropFilePath);
  std::vector<std::string> lines;
  Guarded(ReadLocation, [&] { lines = TextFileRead(Call.DropFilePath); });
  int n = 1;
  for (const std::string& line : lines) {
    Guarded(TooLongLocation, [&] {
      if (n > DropFileLines) RaiseRunTimeError(SubscriptOutOfRange);
    });
    Call.Lines[n] = Trim(line);
    ++n;
  }
  if (n < 3) EndWith(Call.DropFilePath + " <=- Not found on " + Moment(), 20, 4);
}

void DetectDropFormat() {
  Call.BbsType = "SPITFIRE";
  int found = 0;
  for (const Layout& layout : Layouts) {
    if (!Contains(Call.DropFilePath, layout.Name)) continue;
    if (layout.Translate != nullptr) layout.Translate();
    found = layout.Found;
  }
  if (found == 0) EndWith("Proper Door File Not Found On " + Moment(), 10, 71);
  if (TextValue(Config.DoorTime) <= TextValue(Call.Lines[7])) {
    Call.Lines[7] = Config.DoorTime;
  } else {
    Config.DoorTime = Call.Lines[7];
  }
}

void TranslateDoorSys() {
  const DropFileText file = Call.Lines;  // the file's own lines
  Call.BbsType = "DOOR.SYS BBS";
  Call.Lines[7] = file[19];
  Call.Lines[6] = Contains(file[1], "COM0") ? "0" : file[4];
  Call.Lines[1] = file[10];
  Call.Lines[10] = StartsWith(file[20], "GR") ? "TRUE" : "FALSE";
  if (TextValue(file[5]) >= TextValue(file[2])) Call.Lines[20] = file[5];
  Call.Lines[5] = file[2];
  Call.Lines[11] = file[15];
  Call.Lines[2] = Call.Lines[1];
}

void TranslateCallinfo() {
  const DropFileText file = Call.Lines;
  Call.BbsType = "WILDCAT";
  Call.Lines[7] = file[5];
  if (file[28] == "LOCAL") {
    Call.Lines[5] = "0";
  } else {
    DecodeCallinfoRate(file[2]);
    // Compared with the connect rate just decoded.
    if (TextValue(file[31]) >= TextValue(Call.Lines[5])) Call.Lines[20] = file[31];
  }
  Call.Lines[10] = StartsWith(file[6], "CO") ? "TRUE" : "FALSE";
  Call.Lines[11] = file[4];
  Call.Lines[6] = file[29].empty() ? "" : file[29].substr(file[29].size() - 1);
  Call.Lines[2] = file[1];
}

void RewriteDropFile(const DropFileText& copy) {
  const std::vector<std::string> lines(copy.begin() + 1, copy.end());
  Guarded(RewriteLocation, [&] { TextFileWriteLines(Call.DropFilePath, lines); });
}

}  // namespace torvanix
