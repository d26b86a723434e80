// The wall clock as the store and the replies write times: Unix seconds as a
// double. Any thread.
#pragma once

#include <chrono>

namespace quenzo {

// Unix seconds now, with the fraction the system clock gives; 0 for a clock
// set before 1970, so no stored time is ever negative.
inline double unix_now() {
  const double s =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0.0 ? s : 0.0;
}

}  // namespace quenzo
