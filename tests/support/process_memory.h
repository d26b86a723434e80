// This process's memory as /proc/self/status gives it, for tests and
// benchmarks that hold a reply's memory to a bound.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

namespace quenzo::testing {

// VmRSS or VmHWM ("VmRSS:", "VmHWM:") of this process, in KiB; -1 when absent.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Starts a new peak (VmHWM) from the resident size now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quenzo::testing
