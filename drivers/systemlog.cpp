// syslog(3) behind the system log's one operation.
#include "drivers/systemlog.h"

#include <syslog.h>

namespace torvanix {

SystemLogState SystemLog;

void SystemLogLine(const std::string& text) {
  if (SystemLog.Backend == SystemLogBackend::Test) {
    SystemLog.Lines.push_back(text);
    return;
  }
  static bool opened = false;
  if (!opened) openlog("torvanix", LOG_PID, LOG_USER);
  opened = true;
  syslog(LOG_NOTICE, "%s", text.c_str());
}

}  // namespace torvanix
