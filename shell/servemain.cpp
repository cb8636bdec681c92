// The SERVE command: its port, and the board's server run on it.
#include "shell/servemain.h"

#include <algorithm>

#include "door/text.h"
#include "drivers/process.h"
#include "server/board.h"
#include "server/serve.h"

namespace torvanix {

namespace {

constexpr int ExitUsage = 2;

}  // namespace

int ServePort(const std::string& arguments) {
  const std::string text = Trim(arguments);
  if (text.empty()) return ServeDefaultPort;
  if (text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  const int port = std::stoi(text);
  return port <= 65535 ? port : -1;
}

int ServeMain(const std::string& arguments) {
  const int port = ServePort(arguments);
  if (port < 0) {
    ProcessReport("SERVE takes a port from 0 to 65535 (0: any free one; without one " +
                  std::to_string(ServeDefaultPort) + ")");
    return ExitUsage;
  }
  return ServeCalls(port, ServeTelnetBoard);
}

}  // namespace torvanix
