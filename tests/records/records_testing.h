// Helpers of the records tests: record bytes laid out by hand field by field
// (little-endian integers, space-padded texts), the fixtures folder, and
// nodes run as forked processes against the same files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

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

// A jackpot file of seven records of the test clock's month, each with its
// own values.
inline std::string CurrentJackpotFile() {
  std::string bytes;
  for (int m = 1; m <= 7; ++m)
    bytes += JackpotBytes(m * 100, "Winner " + std::to_string(m),
                          "12-0" + std::to_string(m) + "-2026", m * 7);
  return bytes;
}

inline std::string PlayerBytes(const std::string& name, const std::string& date, int32_t score) {
  return Padded(name, 30) + Padded(date, 10) + LittleEndian(score, 4) + std::string(8, '\0');
}

inline std::string Fixture(const std::string& name) {
  return FixturePath("records/" + name);
}

// Runs `nodes` processes, each calling work(node, round) for rounds 0 to
// rounds - 1, and while they run looks at the file again and again without
// taking its lock: each look sees the file as a node killed at that moment
// would leave it. Returns the number of the first look that isWhole refused,
// -1 when every look and the file at the end were whole, -2 when a node
// failed.
inline int LookWhileNodesRun(int nodes, int rounds, const std::function<void(int, int)>& work,
                             const std::string& name,
                             const std::function<bool(const std::string&)>& isWhole) {
  std::vector<pid_t> pids;
  for (int node = 1; node <= nodes; ++node) {
    const pid_t pid = fork();
    if (pid == 0) {
      int status = 0;
      try {
        for (int round = 0; round < rounds; ++round) work(node, round);
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    pids.push_back(pid);
  }
  auto look = [&name] {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  std::vector<int> statuses(pids.size(), -1);
  auto running = [&pids, &statuses] {
    bool any = false;
    for (size_t i = 0; i < pids.size(); ++i) {
      if (statuses[i] == -1 && waitpid(pids[i], &statuses[i], WNOHANG) == 0) statuses[i] = -1;
      any = any || statuses[i] == -1;
    }
    return any;
  };
  int refused = -1;
  for (int i = 0; running(); ++i) {
    if (refused < 0 && !isWhole(look())) refused = i;
  }
  for (int status : statuses) {
    if (status != 0) return -2;
  }
  if (refused < 0 && !isWhole(look())) refused = 1 << 30;
  return refused;
}

}  // namespace torvanix::test
