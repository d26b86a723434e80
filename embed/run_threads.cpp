// Threads for one engine run (contract in run_threads.h).
#include "embed/run_threads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quenzo {
namespace {

// The processors of this process's affinity mask; 0 when it cannot be read.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// The runnable threads of the system at this moment, the caller included
// ("R" of the "R/T" field of /proc/loadavg); 0 when it cannot be read. A
// plain read: this runs before every model run.
unsigned runnable_threads() {
  int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // "0.52 0.58 0.59 3/467 12345": the fourth field, up to its slash.
  const char* p = text;
  for (int field = 0; field < 3 && p != nullptr; ++field) {
    p = std::strchr(p, ' ');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return 0;
  char* end = nullptr;
  unsigned long running = std::strtoul(p, &end, 10);
  if (end == p || *end != '/') return 0;
  return static_cast<unsigned>(std::min<unsigned long>(running, 1u << 20));
}

}  // namespace

int32_t threads_for_run(int32_t most, unsigned processors, unsigned running) {
  if (most < 1) return 1;
  if (processors == 0 || running == 0) return most;
  const unsigned others = running - 1;
  const unsigned free = processors > others ? processors - others : 0;
  return static_cast<int32_t>(std::clamp<unsigned>(free, 1, static_cast<unsigned>(most)));
}

int32_t threads_for_run_now(int32_t most) {
  if (most <= 1) return 1;
  return threads_for_run(most, usable_processors(), runnable_threads());
}

int32_t threads_for_run_lately(int32_t most) {
  constexpr int kLooks = 3;
  constexpr auto kApart = std::chrono::milliseconds(10);
  int32_t best = threads_for_run_now(most);
  for (int look = 1; look < kLooks && best < most; ++look) {
    std::this_thread::sleep_for(kApart);
    best = std::max(best, threads_for_run_now(most));
  }
  return best;
}

}  // namespace quenzo
