// The processes whose parent is this process, zombies included, read from
// /proc: a test that ends with none left has killed and reaped every child.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quenzo::testing {

std::vector<pid_t> child_pids();

// The state letter of a process ('Z' for a zombie), or 0 when it is gone.
char process_state(pid_t pid);

}  // namespace quenzo::testing
