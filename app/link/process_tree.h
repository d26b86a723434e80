// The processes below a process, read from /proc: what a worker has started
// of its own (ffmpeg, kit programs), so the application can end and reap
// them too when it ends the worker at quit. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <vector>

#include "app/link/child.h"

namespace quenzo {

// Every live descendant of pid (children, their children, ...), zombies
// included, parents before their children.
std::vector<pid_t> descendants_of(pid_t pid);

// Ends a worker with its process group and everything below it, and reaps
// them all. The worker is first sent SIGTERM and given a second to leave
// (an index run then clears the mark against the file it reads: SIGKILL
// alone would count the reading as having killed it); then it is frozen
// while its family is listed and SIGKILL ends what is left. From the first
// call on the application adopts orphans (a child subreaper), so what the
// worker leaves behind is reaped here rather than lingering as zombies.
void end_worker_family(Child& child);

}  // namespace quenzo
