// What the echo benchmarks share: the median and 99th percentile of a run's
// key-to-echo times, and the machine's load as the figures are printed.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace torvanix::test {

struct Percentiles {
  double Median = 0;
  double P99 = 0;
};

inline Percentiles PercentilesOf(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double fraction) {
    return times[std::min(times.size() - 1, static_cast<size_t>(fraction * times.size()))];
  };
  return {at(0.5), at(0.99)};
}

// The one-minute load average of /proc/loadavg.
inline std::string LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one;
  loadavg >> one;
  return one;
}

}  // namespace torvanix::test
