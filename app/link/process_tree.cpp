#include "app/link/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quenzo {
namespace {

// The parent field of /proc/<pid>/stat, after the command name (which may
// hold spaces and parentheses).
bool parent_of(pid_t pid, pid_t& parent) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  return static_cast<bool>(rest >> state >> parent);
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
      pid_t parent = 0;
      if (parent_of(static_cast<pid_t>(pid), parent))
        children.emplace(parent, static_cast<pid_t>(pid));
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
  child.freeze();
  std::vector<pid_t> family = descendants_of(child.pid());
  for (pid_t p : family) {
    ::kill(-p, SIGKILL);
    ::kill(p, SIGKILL);
  }
  child.kill();
  (void)child.wait();
  for (pid_t p : family) reap_killed(p);
}

}  // namespace quenzo
