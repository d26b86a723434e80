#include "app/link/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/process/process_stat.h"

namespace quenzo {
namespace {

// A process by its number and start time: the number alone may name
// another process once the first has been reaped.
struct Known {
  pid_t pid;
  unsigned long long start;
};

std::vector<Known> known(const std::vector<pid_t>& pids) {
  std::vector<Known> out;
  for (pid_t p : pids) {
    if (auto stat = read_process_stat(p)) out.push_back({p, stat->start});
  }
  return out;
}

bool still_there(const Known& k) {
  auto stat = read_process_stat(k.pid);
  return stat && stat->start == k.start;
}

// Whether our child has not ended yet; it is not reaped here.
bool not_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

// How long a worker has after SIGTERM: an index run clears the mark of the
// file it reads and leaves at once, so this is far more than it needs.
constexpr auto kTermWait = std::chrono::seconds(1);

// SIGTERM to the worker alone: a media tool of its own ended first would
// look to it like a reading that failed. Waits up to kTermWait for its end.
void terminate_and_wait(Child& child) {
  if (!not_ended(child.pid())) return;
  ::kill(child.pid(), SIGTERM);
  // A stopped worker would hold the signal until the SIGKILL comes.
  ::kill(child.pid(), SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + kTermWait;
  while (not_ended(child.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A killed process that is ours is reaped; one reparented elsewhere is not
// ours to wait for (ECHILD). Bounded: a process in an uninterruptible sleep
// dies only when it wakes.
void reap_killed(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::vector<pid_t> descendants_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;  // parent -> child
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      if (auto stat = read_process_stat(static_cast<pid_t>(pid)))
        children.emplace(stat->parent, static_cast<pid_t>(pid));
    }
    ::closedir(d);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

void end_worker_family(Child& child) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Listed before SIGTERM: once the worker has ended, what it started is no
  // longer below it but ours (the subreaper), and still to be ended and reaped.
  std::vector<Known> started = known(descendants_of(child.pid()));
  terminate_and_wait(child);
  child.freeze();
  std::vector<pid_t> family = descendants_of(child.pid());
  for (const Known& k : started) {
    if (std::find(family.begin(), family.end(), k.pid) == family.end() && still_there(k))
      family.push_back(k.pid);
  }
  for (pid_t p : family) {
    ::kill(-p, SIGKILL);
    ::kill(p, SIGKILL);
  }
  child.kill();
  (void)child.wait();
  for (pid_t p : family) reap_killed(p);
}

}  // namespace quenzo
