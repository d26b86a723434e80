#include "app/link/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "app/link/fd.h"

namespace quenzo {

Child::~Child() {
  kill();
  std::lock_guard<std::mutex> hold(lock_);
  reap_locked(true);
  if (pid_fd_ >= 0) ::close(pid_fd_);
}

// Reaps when the process has ended (or always when block); true once reaped.
// ECHILD (someone else reaped it) also counts as reaped.
bool Child::reap_locked(bool block) {
  if (reaped_) return true;
  for (;;) {
    siginfo_t si{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | (block ? 0 : WNOHANG));
    if (r < 0) {
      if (errno == EINTR) continue;
      reaped_ = true;
      return true;
    }
    if (si.si_pid == 0) return false;
    reaped_ = true;
    info_.exited = si.si_code == CLD_EXITED;
    (info_.exited ? info_.code : info_.signal) = si.si_status;
    return true;
  }
}

bool Child::ended() {
  std::lock_guard<std::mutex> hold(lock_);
  return reap_locked(false);
}

Result<ExitStatus> Child::wait(Deadline deadline) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (reap_locked(false)) return info_;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Error("timed out");
    int ms = -1;
    if (deadline != kNoDeadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    if (pid_fd_ >= 0) {
      // A bounded sleep as well: another thread may reap and close nothing,
      // but a pidfd stays readable once the process has ended.
      pollfd p{pid_fd_, POLLIN, 0};
      int slice = ms < 0 ? 1000 : std::min(ms, 1000);
      if (::poll(&p, 1, slice) < 0 && errno != EINTR) return system_error(errno);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void Child::kill() {
  std::lock_guard<std::mutex> hold(lock_);
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

void Child::freeze() {
  std::lock_guard<std::mutex> hold(lock_);
  if (reaped_) return;
  if (::kill(-pid_, SIGSTOP) != 0) ::kill(pid_, SIGSTOP);
}

}  // namespace quenzo
