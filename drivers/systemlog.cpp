// syslog(3) behind the system log's one operation, and standard error for a
// host with no system log to take the line.
#include "drivers/systemlog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace torvanix {

SystemLogState SystemLog;

namespace {

constexpr char LogSocket[] = "/dev/log";

bool SameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Standard error, unless it is the caller's line (a board that hands the
// door its caller on standard input and output often gives it the same
// socket or terminal for errors).
void StandardErrorLine(const std::string& text) {
  if (SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO)) return;
  const std::string line = "torvanix: " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void SystemLogLine(const std::string& text) {
  if (SystemLog.Backend == SystemLogBackend::Test) {
    SystemLog.Lines.push_back(text);
    return;
  }
  if (access(LogSocket, F_OK) != 0) {
    StandardErrorLine(text);
    return;
  }
  static bool opened = false;
  if (!opened) openlog("torvanix", LOG_PID, LOG_USER);
  opened = true;
  syslog(LOG_NOTICE, "%s", text.c_str());
}

}  // namespace torvanix
