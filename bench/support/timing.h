// The benchmarks' arithmetic of times: milliseconds since a steady-clock
// instant, and the median of a run's figures (the upper middle one of an
// even count). Header-only; any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace quenzo::bench {

inline double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace quenzo::bench
