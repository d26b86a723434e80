#include "platform/process/priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quenzo {

namespace {

// glibc has no wrapper for ioprio_set; the values are the kernel's ABI.
constexpr int kIoprioWhoProcess = 1;  // one thread, by its id
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

// On Linux nice and the I/O priority belong to each thread, not to the
// process, so every thread that exists now is lowered one by one.
std::vector<int> own_threads() {
  std::vector<int> tids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::stoi(e->d_name));
    }
    ::closedir(dir);
  }
  if (tids.empty()) tids.push_back(static_cast<int>(::syscall(SYS_gettid)));
  return tids;
}

Error failure(int error_number) {
  return Error("can't lower the priority").because(system_reason(error_number));
}

}  // namespace

Status lower_priority_for_background() {
  Status first;
  for (int tid : own_threads()) {
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && now < kBackgroundNice &&
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kBackgroundNice) != 0 && first.ok()) {
      first = failure(errno);
    }
    const long idle = static_cast<long>(kIoprioClassIdle) << kIoprioClassShift;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, idle) != 0 && first.ok()) {
      first = failure(errno);
    }
  }
  return first;
}

Result<ThreadPriority> thread_priority(int tid) {
  ThreadPriority p;
  errno = 0;
  p.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return Error("can't read the priority").because(system_reason(errno));
  const long io = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, tid);
  if (io < 0) return Error("can't read the priority").because(system_reason(errno));
  p.io_class = static_cast<int>(io >> kIoprioClassShift);
  return p;
}

}  // namespace quenzo
