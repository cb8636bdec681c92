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
    if (value == i) Call.Lines[DropLine::ConnectRate] = CallinfoRates[i];
  }
}

}  // namespace

void ReadDropFile() {
  TouchFile(Call.DropFilePath);
  std::vector<std::string> lines;
  Guarded(TrapLocation::DropFileRead, [&] { lines = TextFileRead(Call.DropFilePath); });
  int n = 1;
  for (const std::string& line : lines) {
    Guarded(TrapLocation::DropFileTooLong, [&] {
      if (n > DropFileLines) RaiseRunTimeError(ErrorCode::SubscriptOutOfRange);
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
  if (TextValue(Config.DoorTime) <= TextValue(Call.Lines[DropLine::MinutesLeft])) {
    Call.Lines[DropLine::MinutesLeft] = Config.DoorTime;
  } else {
    Config.DoorTime = Call.Lines[DropLine::MinutesLeft];
  }
}

void TranslateDoorSys() {
  const DropFileText file = Call.Lines;  // the file's own lines
  Call.BbsType = "DOOR.SYS BBS";
  Call.Lines[DropLine::MinutesLeft] = file[DoorSysLine::MinutesLeft];
  Call.Lines[DropLine::PortNumber] =
      Contains(file[DoorSysLine::ComPort], "COM0") ? "0" : file[DoorSysLine::PortNumber];
  Call.Lines[DropLine::NameHeld] = file[DoorSysLine::Name];
  Call.Lines[DropLine::AnsiFlag] =
      StartsWith(file[DoorSysLine::Emulation], "GR") ? "TRUE" : "FALSE";
  if (TextValue(file[DoorSysLine::LockedRate]) >= TextValue(file[DoorSysLine::ConnectRate]))
    Call.Lines[DropLine::LockedRate] = file[DoorSysLine::LockedRate];
  Call.Lines[DropLine::ConnectRate] = file[DoorSysLine::ConnectRate];
  Call.Lines[DropLine::Security] = file[DoorSysLine::Security];
  Call.Lines[DropLine::Name] = Call.Lines[DropLine::NameHeld];
}

void TranslateCallinfo() {
  const DropFileText file = Call.Lines;
  Call.BbsType = "WILDCAT";
  Call.Lines[DropLine::MinutesLeft] = file[CallinfoLine::MinutesLeft];
  if (file[CallinfoLine::LocalFlag] == "LOCAL") {
    Call.Lines[DropLine::ConnectRate] = "0";
  } else {
    DecodeCallinfoRate(file[CallinfoLine::SpeedCode]);
    // Compared with the connect rate just decoded.
    if (TextValue(file[CallinfoLine::LockedRate]) >= TextValue(Call.Lines[DropLine::ConnectRate]))
      Call.Lines[DropLine::LockedRate] = file[CallinfoLine::LockedRate];
  }
  Call.Lines[DropLine::AnsiFlag] = StartsWith(file[CallinfoLine::Colour], "CO") ? "TRUE" : "FALSE";
  Call.Lines[DropLine::Security] = file[CallinfoLine::Security];
  Call.Lines[DropLine::PortNumber] =
      file[CallinfoLine::ComPort].empty()
          ? ""
          : file[CallinfoLine::ComPort].substr(file[CallinfoLine::ComPort].size() - 1);
  Call.Lines[DropLine::Name] = file[CallinfoLine::Name];
}

void RewriteDropFile(const DropFileText& copy) {
  const std::vector<std::string> lines(copy.begin() + 1, copy.end());
  Guarded(TrapLocation::DropFileRewrite, [&] { TextFileWriteLines(Call.DropFilePath, lines); });
}

}  // namespace torvanix
