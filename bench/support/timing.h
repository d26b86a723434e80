// The benchmarks' arithmetic of times: milliseconds since a steady-clock
// instant (the worker's own, base/clock.h), and the median of a run's
// figures (the upper middle one of an even count). Header-only; any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/clock.h"

namespace quenzo::bench {

using quenzo::ms_since;

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace quenzo::bench
