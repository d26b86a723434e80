// What this program reads of a process's /proc/<pid>/stat line: its state,
// its parent and its start time. The command name before them may hold
// spaces and parentheses, so the fields are read after its last ')'.
// Any thread.
#pragma once

#include <sys/types.h>

#include <optional>

namespace quenzo {

struct ProcessStat {
  char state = 0;               // 'R', 'S', ..., 'Z' for a zombie
  pid_t parent = 0;
  unsigned long long start = 0;  // clock ticks after boot: with the pid, names one process
};

// The process's fields, or nothing when it is gone or its line is cut short.
std::optional<ProcessStat> read_process_stat(pid_t pid);

}  // namespace quenzo
