/*
 * Looks through the numbered folders of /proc and reads each process's stat to learn its parent
 * and state.
 */
#include "tests/support/children.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process/process_stat.h"

namespace quenzo::testing {

std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Names that are not whole positive numbers, such as "self", are no processes. One that ends
    // during the scan has no stat and is left out.
    if (*end != '\0' || pid <= 0) continue;
    auto stat = read_process_stat(static_cast<pid_t>(pid));
    if (stat && stat->parent == self) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

char process_state(pid_t pid) {
  auto stat = read_process_stat(pid);
  return stat ? stat->state : 0;
}

}  // namespace quenzo::testing
