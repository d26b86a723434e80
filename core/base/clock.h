// The wall clock as the store and the replies write times: Unix seconds as a
// double. Any thread.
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

}  // namespace quenzo
