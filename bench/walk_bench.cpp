// The folder walk against `find ROOT -type f | wc -l` over the same tree in
// the same run: 100,000 empty ".txt" files in 1,000 folders three levels
// deep (10 x 10 x 10, 100 files each). Every name passes the name rules, so
// the walk reads each file's size before the size rule leaves it out: the
// full per-file cost. Each side runs once to warm the caches, then 7 times
// alternately; the medians are compared. Prints both and the ratio walk /
// find (goal: at most 3).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/timing.h"
#include "core/index/walk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFanout = 10;
constexpr int kFilesPerLeaf = 100;
constexpr int kRuns = 7;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void make_tree(const std::string& root) {
  char rel[64];
  for (int a = 0; a < kFanout; ++a)
    for (int b = 0; b < kFanout; ++b)
      for (int c = 0; c < kFanout; ++c) {
        std::snprintf(rel, sizeof rel, "/d%d/e%d/g%d", a, b, c);
        const std::string dir = root + rel;
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerLeaf; ++f) {
          std::snprintf(rel, sizeof rel, "/f%03d.txt", f);
          const int fd = open((dir + rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0) die("create");
          close(fd);
        }
      }
}

// Runs find ROOT -type f | wc -l as two children joined by a pipe, as a
// shell would, and returns the count wc printed.
long run_find(const std::string& root) {
  int find_to_wc[2], wc_out[2];
  if (pipe(find_to_wc) != 0 || pipe(wc_out) != 0) die("pipe");
  posix_spawn_file_actions_t fa_find, fa_wc;
  posix_spawn_file_actions_init(&fa_find);
  posix_spawn_file_actions_adddup2(&fa_find, find_to_wc[1], 1);
  posix_spawn_file_actions_addclose(&fa_find, find_to_wc[0]);
  posix_spawn_file_actions_addclose(&fa_find, wc_out[0]);
  posix_spawn_file_actions_addclose(&fa_find, wc_out[1]);
  posix_spawn_file_actions_init(&fa_wc);
  posix_spawn_file_actions_adddup2(&fa_wc, find_to_wc[0], 0);
  posix_spawn_file_actions_adddup2(&fa_wc, wc_out[1], 1);
  posix_spawn_file_actions_addclose(&fa_wc, find_to_wc[1]);
  posix_spawn_file_actions_addclose(&fa_wc, wc_out[0]);
  std::string r = root;
  char find_name[] = "find", type_opt[] = "-type", f_opt[] = "f";
  char* find_argv[] = {find_name, r.data(), type_opt, f_opt, nullptr};
  char wc_name[] = "wc", l_opt[] = "-l";
  char* wc_argv[] = {wc_name, l_opt, nullptr};
  pid_t find_pid, wc_pid;
  if (posix_spawnp(&find_pid, "find", &fa_find, nullptr, find_argv, environ) != 0) die("find");
  if (posix_spawnp(&wc_pid, "wc", &fa_wc, nullptr, wc_argv, environ) != 0) die("wc");
  close(find_to_wc[0]);
  close(find_to_wc[1]);
  close(wc_out[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(wc_out[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(wc_out[0]);
  waitpid(find_pid, nullptr, 0);
  waitpid(wc_pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&fa_find);
  posix_spawn_file_actions_destroy(&fa_wc);
  return std::strtol(out.c_str(), nullptr, 10);
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

using quenzo::bench::median;

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "quenzo-walk-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) die("mkdtemp");
  const std::string root = tmpl + "/tree";
  make_tree(root);

  const std::vector<quenzo::Root> roots = {quenzo::Root{root, {}}};
  const quenzo::Custom rules;
  std::atomic<bool> stop{false};

  long found = run_find(root);
  quenzo::Scan scan = quenzo::walk_roots(roots, rules, stop);
  std::vector<double> find_s, walk_s;
  for (int i = 0; i < kRuns; ++i) {
    auto t = Clock::now();
    found = run_find(root);
    find_s.push_back(seconds_since(t));
    t = Clock::now();
    scan = quenzo::walk_roots(roots, rules, stop);
    walk_s.push_back(seconds_since(t));
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);

  const double f = median(find_s), w = median(walk_s);
  std::printf("tree: %d files in %d folders; find counted %ld, the walk kept %zu (all empty)\n",
              kFanout * kFanout * kFanout * kFilesPerLeaf, kFanout * kFanout * kFanout, found,
              scan.files.size());
  std::printf("find -type f | wc -l: %.1f ms (median of %d)\n", f * 1e3, kRuns);
  std::printf("walk_roots:           %.1f ms (median of %d)\n", w * 1e3, kRuns);
  std::printf("ratio walk / find: %.2f (goal: at most 3)\n", w / f);
  return found == 100000 ? 0 : 1;
}
