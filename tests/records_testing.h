// Helpers of the records tests: record bytes laid out by hand field by field
// (little-endian integers, space-padded texts), the fixtures folder, and
// nodes run as forked processes against the same files.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace torvanix::test {

inline std::string LittleEndian(int64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

inline std::string Padded(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

inline std::string JackpotBytes(int32_t amount, const std::string& winner, const std::string& date,
                                int32_t paidOut) {
  return LittleEndian(amount, 4) + Padded(winner, 30) + Padded(date, 10) + LittleEndian(paidOut, 4);
}

inline std::string PlayerBytes(const std::string& name, const std::string& date, int32_t score) {
  return Padded(name, 30) + Padded(date, 10) + LittleEndian(score, 4) + std::string(8, '\0');
}

inline std::string Fixture(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "records" / name).string();
}

// Starts `nodes` processes, each running work(node) over and over, and
// meanwhile looks at the file `looks` times without taking its lock: each look
// sees the file as a node killed at that moment would leave it. The nodes are
// then killed wherever they are, and the file looked at once more. Returns
// the first look that isWhole refused (-1 for none).
inline int LookWhileNodesRun(int nodes, const std::function<void(int)>& work,
                             const std::string& name, int looks,
                             const std::function<bool(const std::string&)>& isWhole) {
  std::vector<pid_t> pids;
  for (int node = 1; node <= nodes; ++node) {
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        for (;;) work(node);
      } catch (...) {
      }
      _exit(1);
    }
    pids.push_back(pid);
  }
  auto look = [&name] {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  int refused = -1;
  for (int i = 0; i < looks && refused < 0; ++i) {
    if (!isWhole(look())) refused = i;
  }
  bool nodesFailed = false;
  for (pid_t pid : pids) {
    int status = 0;
    nodesFailed = nodesFailed || waitpid(pid, &status, WNOHANG) != 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (refused < 0 && !isWhole(look())) refused = looks;
  return nodesFailed && refused < 0 ? -2 : refused;
}

}  // namespace torvanix::test
