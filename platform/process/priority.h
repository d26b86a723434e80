// lower_priority_for_background: makes this process a background job so the
// user's own programs come first: a nice value of 10 (never raised if it is
// already nicer) and the idle I/O class, for every thread it has now; the
// threads and child programs it starts later inherit both. Returns the first
// failure's reason ("can't lower the priority: {}"); a caller may go on at
// normal priority. Call it from any thread, before heavy work starts.
#pragma once

#include "base/error.h"

namespace quenzo {

inline constexpr int kBackgroundNice = 10;

Status lower_priority_for_background();

// The nice value and I/O class (0 none, 1 real time, 2 best effort, 3 idle)
// of one thread of this process, for checks.
struct ThreadPriority {
  int nice = 0;
  int io_class = 0;
};
Result<ThreadPriority> thread_priority(int tid);

}  // namespace quenzo
