// Background priority: every thread, the ones already running and those
// started after, and the child programs, run at nice 10 and in the idle I/O
// class. Checked in a forked child, so the test program keeps its priority.
#include "platform/process/priority.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace quenzo {
namespace {

int tid() { return static_cast<int>(::syscall(SYS_gettid)); }

// 0 when every thread of this process is at background priority, else the
// number of the failed check.
int all_threads_in_background() {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return 10;
  int failed = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto p = thread_priority(std::stoi(e->d_name));
    if (!p) failed = 11;
    else if (p->nice != kBackgroundNice) failed = 12;
    else if (p->io_class != 3) failed = 13;
  }
  ::closedir(dir);
  return failed;
}

int run_in_child() {
  std::atomic<bool> lowered{false}, done{false};
  std::atomic<int> late_result{-1};
  std::thread early([&] {
    while (!done) std::this_thread::yield();
  });
  if (!lower_priority_for_background().ok()) return 1;
  std::thread late([&] {
    auto p = thread_priority(tid());
    late_result = p && p->nice == kBackgroundNice && p->io_class == 3 ? 0 : 2;
    lowered = true;
    while (!done) std::this_thread::yield();
  });
  while (!lowered) std::this_thread::yield();
  const int all = all_threads_in_background();
  done = true;
  early.join();
  late.join();
  if (late_result != 0) return late_result;
  if (all != 0) return all;
  // A child program inherits both: its nice is field 19 of /proc/self/stat.
  FILE* ps = ::popen("awk '{print $19}' /proc/self/stat", "r");
  int child_nice = -100;
  if (!ps || std::fscanf(ps, "%d", &child_nice) != 1) return 20;
  ::pclose(ps);
  if (child_nice != kBackgroundNice) return 21;
  // Never raised: a process already nicer stays as nice as it was.
  if (::setpriority(PRIO_PROCESS, 0, 15) != 0) return 30;
  if (!lower_priority_for_background().ok()) return 31;
  auto p = thread_priority(tid());
  return p && p->nice == 15 ? 0 : 32;
}

TEST(Priority, BackgroundReachesEveryThreadAndChild) {
  auto before = thread_priority(tid());
  ASSERT_TRUE(before.ok());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(run_in_child());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent is untouched.
  auto after = thread_priority(tid());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->nice, before->nice);
  EXPECT_EQ(after->io_class, before->io_class);
}

}  // namespace
}  // namespace quenzo
