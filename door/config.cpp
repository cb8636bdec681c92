// Configuration lines: comments, key = value with its own comment, the count
// rule and the settings table (with the line of each COM port).
#include "door/config.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "door/door.h"
#include "door/logon.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/files.h"
#include "drivers/process.h"

namespace torvanix {

namespace {

// Fills the shared Config from text lines, then goes on to the logon. ReadConfig passes each line
// through ParseConfigLine, which splits it, and StoreSetting, which finds the key in the tables
// below and writes the matching field. File access and number conversion run under Guarded, so a
// failure reaches the error trap, which can have the step run again.
struct TextSetting {
  const char* Key;
  std::string DoorConfig::*Field;
  // A path also kept as the sysop wrote it, for the file it names.
  std::string DoorConfig::*AsWritten = nullptr;
};

constexpr TextSetting TextSettings[] = {
    {"BBSNAME", &DoorConfig::BbsName},
    {"SFIRST", &DoorConfig::SysopFirstName},
    {"SLAST", &DoorConfig::SysopLastName},
    {"DOORTIME", &DoorConfig::DoorTime},
    {"ANSIBULL", &DoorConfig::AnsiBulletin, &DoorConfig::AnsiBulletinPath},
    {"MONOBULL", &DoorConfig::MonoBulletin, &DoorConfig::MonoBulletinPath},
    {"RIPBULL", &DoorConfig::RipBulletin, &DoorConfig::RipBulletinPath},
    {"HOWHARD", &DoorConfig::HowHard},
    {"TIMEPLAY", &DoorConfig::TimePlay},
    {"CONSOLE", &DoorConfig::Console},
    {"CHARSET", &DoorConfig::Charset}};

// Entry port - 1 belongs to COM port 1 to 4, while the Config arrays are indexed by the port
// itself.
constexpr const char* IrqKeys[] = {"COM1IRQ", "COM2IRQ", "COM3IRQ", "COM4IRQ"};
constexpr const char* DeviceKeys[] = {"COM1DEV", "COM2DEV", "COM3DEV", "COM4DEV"};

constexpr int MinimumSettings = 3;

// The number at the start of the value; one past a whole number's range is
// an overflow for the error trap.
int IrqNumber(const std::string& value) {
  double irq = 0;
  Guarded(TrapLocation::ComIrq, [&] {
    // Truncation goes toward zero, so 5.9 becomes 5; the range is tested on the double, before the
    // cast to int.
    irq = std::trunc(TextValue(value));
    if (irq < INT16_MIN || irq > INT16_MAX) RaiseRunTimeError(ErrorCode::Overflow);
  });
  return static_cast<int>(irq);
}

}  // namespace

bool ParseConfigLine(std::string_view line, std::string& key, std::string& value,
                     std::string* asWritten) {
  const std::string stripped = Trim(line);
  if (stripped.empty() || stripped[0] == ';') return false;
  const size_t equals = stripped.find('=');
  if (equals == std::string::npos) return false;
  // The line "bbsname = My Board ; home" gives key BBSNAME, value MY BOARD and asWritten "My
  // Board".
  key = UpperCase(Trim(stripped.substr(0, equals)));
  std::string rest = TrimLeft(stripped.substr(equals + 1));
  // The first semicolon ends the value, so a value cannot contain one.
  const size_t comment = rest.find(';');
  if (comment != std::string::npos) rest.erase(comment);
  rest = TrimRight(rest);
  value = UpperCase(rest);
  if (asWritten != nullptr) *asWritten = rest;
  return true;
}

void StoreSetting(const std::string& key, const std::string& value, const std::string& asWritten) {
  for (const TextSetting& setting : TextSettings) {
    if (key != setting.Key) continue;
    // A key given twice keeps its last value.
    Config.*setting.Field = value;
    if (setting.AsWritten != nullptr) Config.*setting.AsWritten = asWritten;
  }
  for (int port = 1; port <= 4; ++port) {
    if (key == IrqKeys[port - 1]) Config.ComIrq[port] = IrqNumber(value);
    if (key == DeviceKeys[port - 1]) Config.ComDevice[port] = value;
  }
}

void ReadConfig() {
  // A missing file is reported below, never made.
  std::vector<std::string> lines;
  if (FileExists(Identity.ConfigFileName)) {
    Guarded(TrapLocation::ConfigRead, [&] { lines = TextFileRead(Identity.ConfigFileName); });
  }
  int count = 0;
  for (const std::string& line : lines) {
    std::string key, value, asWritten;
    if (!ParseConfigLine(line, key, value, &asWritten)) continue;
    ++count;
    StoreSetting(key, value, asWritten);
  }
  if (!Call.LocalRun) OpenRemoteConsole();
  if (count < MinimumSettings) {
    Call.LocalRun = true;
    NewLine();
    PrintWhite("Config file not found");
    NewLine();
  }
  Logon();
}

}  // namespace torvanix
