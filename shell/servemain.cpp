// The SERVE command: its settings from TORVANIX.cfg and the command line,
// and the board's server run on them.
#include "shell/servemain.h"

#include <sstream>
#include <vector>

#include "door/config.h"
#include "drivers/files.h"
#include "drivers/process.h"
#include "server/board.h"
#include "server/serve.h"
#include "server/settings.h"

namespace torvanix {

namespace {

constexpr int ExitUsage = 2;
const std::string ConfigFile = "TORVANIX.cfg";

std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The server's keys of TORVANIX.cfg, when it is there; a value the server
// cannot take is reported and left at its default. True when COM1DEV is
// set: a door given a plain line (type 1, an rlogin caller's) would take
// that device instead of the caller's socket.
bool ReadServeConfig(ServeSettings& settings) {
  std::vector<std::string> lines;
  try {
    if (FileExists(ConfigFile)) lines = TextFileRead(ConfigFile);
  } catch (...) {
    ProcessReport("SERVE cannot read " + ConfigFile + "; its defaults stand");
  }
  bool comDevice = false;
  for (const std::string& line : lines) {
    std::string key, value, asWritten;
    if (!ParseConfigLine(line, key, value, &asWritten)) continue;
    if (key == "COM1DEV") comDevice = !value.empty();
    if (!ServeSetting(settings, key, value, asWritten))
      ProcessReport(ConfigFile + ": " + key + " cannot be " + value + "; its default stands");
  }
  return comDevice;
}

}  // namespace

int ServeMain(const std::string& arguments) {
  ServeSettings settings;
  const bool comDevice = ReadServeConfig(settings);
  std::string why;
  if (!ServeArguments(settings, WordsOf(arguments), why)) {
    ProcessReport("SERVE [PORT] [--rlogin PORT] [--web PORT] [--listen ADDRESS]...: " + why);
    return ExitUsage;
  }
  if (comDevice && (settings.RloginPort >= 0 || settings.WebPort >= 0)) {
    ProcessReport("SERVE answers rlogin and the web page only with COM1DEV unset in " + ConfigFile +
                  ": the door would take that line instead of the caller's socket");
    return ExitUsage;
  }
  return ServeCalls(settings, ServeTelnetBoard);
}

}  // namespace torvanix
