// Drop files: reading, recognising the layout by the path, the translations
// of DOOR.SYS, CALLINFO.BBS and DOOR32.SYS (with the line it names), and the
// rewrite that hands the Time machine's minutes back.
#include "door/dropfile.h"

#include <iterator>
#include <vector>

#include "door/config.h"
#include "door/endcall.h"
#include "door/names.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/files.h"
#include "drivers/line.h"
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
                              {"DOOR.SYS", 3, TranslateDoorSys},
                              {"DOOR32.SYS", 4, TranslateDoor32Sys}};

// What a DOOR32.SYS's line type makes of the call: local (no port, no
// rate), or a remote caller on port 1 (whatever the node: the device reaches
// the driver there) with the device its handle becomes, and whether the
// sysop's COM1DEV, when set, wins over the handle.
struct Door32Type {
  bool Local;
  const char* Device;  // prefix of the handle; nullptr: no line of its own
  bool ComDeviceWins;
};
constexpr Door32Type Door32Types[] = {
    {true, nullptr, false},      // 0: local
    {false, "FD:", true},        // 1: serial, the handle or COM1DEV
    {false, "TELNET:", false}};  // 2: the caller's socket, still speaking telnet
// Any other type is a remote caller on COM1DEV, or standard I/O.
constexpr Door32Type OtherDoor32Type = {false, nullptr, false};

constexpr int SpitfireMinutesLine = 7;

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

// A figure that holds no number counts as 0, as it always has, and the log
// says which setting or line it was: a call sent straight to the goodbye by
// a DOORTIME of "abc" leaves its reason.
void LogIfNoNumber(const std::string& what, const std::string& value) {
  if (HasNumber(value)) return;
  Output.TextBuffer = what + " is not a number: \"" + value + "\" on " + Moment();
  LogError(Identity.BaseName);
  Output.TextBuffer.clear();
}

// Entry 5 from the speed code of line 2; other codes leave it as it is.
void DecodeCallinfoRate(const std::string& code) {
  const double value = TextValue(code);
  for (int i = 0; i < 6; ++i) {
    if (value == i) Call.Lines[DropLine::ConnectRate] = CallinfoRates[i];
  }
}

const Door32Type& Door32TypeOf(const std::string& line) {
  const double type = TextValue(line);
  for (size_t i = 0; i < std::size(Door32Types); ++i) {
    if (type == static_cast<double>(i)) return Door32Types[i];
  }
  return OtherDoor32Type;
}

bool IsDoor32Sys() {
  return Contains(Call.DropFilePath, "DOOR32.SYS");
}

// A DOOR32.SYS takes the minutes back in its own line; every other line stays
// as the board wrote it.
void RewriteDoor32Minutes(const DropFileText& copy) {
  Guarded(TrapLocation::DropFileRewrite, [&] {
    std::vector<std::string> lines = TextFileRead(Call.DropFilePath);
    if (lines.size() < Door32Line::MinutesLeft) lines.resize(Door32Line::MinutesLeft);
    lines[Door32Line::MinutesLeft - 1] = Trim(copy[DropLine::MinutesLeft]);
    TextFileWriteLines(Call.DropFilePath, lines);
  });
}

}  // namespace

// A drop file that is not there reads as no lines: "Not found", and nothing
// made in its place.
void ReadDropFile() {
  std::vector<std::string> lines;
  if (FileExists(Call.DropFilePath)) {
    Guarded(TrapLocation::DropFileRead, [&] { lines = TextFileRead(Call.DropFilePath); });
  }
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
  // The name goes on every screen, file and log line the door writes: one
  // with escapes in it would work them on the caller's and other callers'
  // terminals and on the sysop's when the log is read.
  Call.Lines[DropLine::Name] = PlainName(Call.Lines[DropLine::Name]);
  LogIfNoNumber("DOORTIME in " + Identity.ConfigFileName, Config.DoorTime);
  LogIfNoNumber("The minutes left in " + Call.DropFilePath, Call.Lines[DropLine::MinutesLeft]);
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
  Call.Lines[DropLine::NameHeld] = PlainName(file[DoorSysLine::Name]);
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

void TranslateDoor32Sys() {
  const DropFileText file = Call.Lines;
  const Door32Type& type = Door32TypeOf(file[Door32Line::LineType]);
  Call.BbsType = "DOOR32.SYS BBS";
  Call.Lines[DropLine::Name] = file[Door32Line::Name];
  Call.Lines[DropLine::ConnectRate] = type.Local ? "0" : file[Door32Line::ConnectRate];
  Call.Lines[DropLine::PortNumber] = type.Local ? "0" : "1";
  // Every remote line is port 1, so the node comes from its own line: two
  // callers on one board are two nodes to the watch and the log.
  Call.Node = type.Local ? "" : file[Door32Line::Node];
  Call.Lines[DropLine::MinutesLeft] = file[Door32Line::MinutesLeft];
  Call.Lines[DropLine::AnsiFlag] = TextValue(file[Door32Line::Emulation]) >= 1 ? "TRUE" : "FALSE";
  Call.Lines[DropLine::Security] = file[Door32Line::Security];
  const bool comDevice = type.ComDeviceWins && !Config.ComDevice[1].empty();
  const std::string line = type.Device == nullptr ? "" : type.Device + file[Door32Line::Handle];
  // A board that runs its doors on standard I/O may still write type 2 with
  // a handle of -1 (ENiGMA does): a handle the door did not inherit leaves
  // the caller on port 1's own line, as with no handle at all.
  Call.LineDevice = comDevice || !LineDescriptorInherited(line) ? "" : line;
}

int DropFileMinutesLine() {
  return IsDoor32Sys() ? Door32Line::MinutesLeft : SpitfireMinutesLine;
}

bool DropFileTakesMinutesBack() {
  return Contains(Call.DropFilePath, "SFDOORS.DAT") || IsDoor32Sys();
}

void RewriteDropFile(const DropFileText& copy) {
  if (IsDoor32Sys()) {
    RewriteDoor32Minutes(copy);
    return;
  }
  const std::vector<std::string> lines(copy.begin() + 1, copy.end());
  Guarded(TrapLocation::DropFileRewrite, [&] { TextFileWriteLines(Call.DropFilePath, lines); });
}

}  // namespace torvanix
