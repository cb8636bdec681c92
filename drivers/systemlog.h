// The system log: where a door with no console tells a person what it would
// have shown on the local screen (syslog, ident "torvanix"). Tests read the
// lines instead.
#pragma once

#include <string>
#include <vector>

namespace torvanix {

enum class SystemLogBackend { Syslog, Test };

struct SystemLogState {
  SystemLogBackend Backend = SystemLogBackend::Syslog;
  std::vector<std::string> Lines;  // the test backend's lines
};

extern SystemLogState SystemLog;

// One line, as a notice; where the host has no system log, on standard
// error when that is not the caller's line.
void SystemLogLine(const std::string& text);

}  // namespace torvanix
