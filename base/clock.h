// The clocks as the store and the replies write times: Unix seconds as a
// double for the wall clock, milliseconds as a double for a duration on the
// steady clock. Any thread.
#pragma once

#include <chrono>

namespace quenzo {

// The Unix seconds of a wall-clock time, with its fraction; 0 for a time
// before 1970, so no stored time is ever negative.
inline double unix_seconds(std::chrono::system_clock::time_point t) {
  const double s = std::chrono::duration<double>(t.time_since_epoch()).count();
  return s > 0.0 ? s : 0.0;
}

// Unix seconds now, as unix_seconds gives them (0 for a clock set before 1970).
inline double unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

// The milliseconds since a steady-clock instant, with their fraction: the
// "ms" of a reply.
inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quenzo
