#include "platform/process/exec_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quenzo {

void exec_child(const char* program, char* const* argv, char* const* envp, int in_fd, int out_fd, int err_fd,
                int report_fd, pid_t parent, bool die_with_parent) {
  ::setpgid(0, 0);
  if (die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The spawning thread may have ended between fork and prctl.
    if (::getppid() != parent) ::_exit(127);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);  // the spawner ignores it; the child must not inherit that
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Copies above 2 first, so no source is overwritten by an earlier dup2.
  int src[3] = {::fcntl(in_fd, F_DUPFD_CLOEXEC, 3), ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3),
                ::fcntl(err_fd, F_DUPFD_CLOEXEC, 3)};
  for (int i = 0; i < 3; ++i) {
    if (src[i] < 0 || ::dup2(src[i], i) < 0) {
      int e = errno;
      (void)!::write(report_fd, &e, sizeof e);
      ::_exit(127);
    }
  }
  // Descriptors opened elsewhere without O_CLOEXEC must not reach the child.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program, argv, envp);
  int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

}  // namespace quenzo
