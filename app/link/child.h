// Child: one worker process started by the Spawner, shared between the
// threads that write to it, read its output, wait for it and end it. Every
// call is safe from any thread: the process is reaped exactly once, under the
// object's lock, and a signal is never sent once it is reaped (its number
// may then name another process). The object does not own the pipes.
#pragma once

#include <sys/types.h>

#include <mutex>

#include "base/error.h"
#include "platform/process/process.h"

namespace quenzo {

class Child {
 public:
  Child(pid_t pid, int pid_fd) : pid_(pid), pid_fd_(pid_fd) {}
  ~Child();  // kills and reaps a child that is still there
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Whether the process has ended, reaping it when it has; a failed
  // question counts as ended. Never waits.
  bool ended();
  // Waits for the end and reaps; "timed out" at the deadline (the process
  // then runs on). The lock is not held while sleeping, so kill() and other
  // waiters are never kept waiting.
  Result<ExitStatus> wait(Deadline deadline = kNoDeadline);
  // SIGKILL to the child's process group (and the child itself); nothing
  // once it is reaped.
  void kill();
  // SIGSTOP to the group: the child makes no new process while its family
  // is listed before the kill.
  void freeze();

 private:
  bool reap_locked(bool block);

  std::mutex lock_;
  const pid_t pid_;
  int pid_fd_;          // pidfd to sleep on while waiting, or -1
  bool reaped_ = false;
  ExitStatus info_;
};

}  // namespace quenzo
