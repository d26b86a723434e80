// exec_child: the forked child's side of starting a program, shared by every
// spawner. Puts the child in a process group of its own, optionally ties its
// life to the spawning thread (PR_SET_PDEATHSIG), restores SIGPIPE and the
// signal mask, moves in/out/err to 0/1/2, closes every other inherited
// descriptor on exec, and execs. On any failure it writes errno to report_fd
// and exits 127. Async-signal-safe calls only: call it between fork and exec.
#pragma once

#include <sys/types.h>

namespace quenzo {

[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int in_fd, int out_fd,
                             int err_fd, int report_fd, pid_t parent, bool die_with_parent);

}  // namespace quenzo
