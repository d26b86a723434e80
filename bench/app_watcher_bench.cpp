// How long the folder watcher takes to watch a tree of 20,000 folders,
// against a plain `find -type d` of the same tree in the same run (both
// read every folder once; the watcher also adds one inotify watch each).
// The tree (20 x 20 x 50 folders, one small file in each leaf) is made once
// in the system's temporary folder and reused. Goal: under 2 s.
//
// Usage: app_watcher_bench
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/timing.h"
#include "app/watcher/folder_watcher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTop = 20, kMiddle = 20, kLeaves = 50;
constexpr std::size_t kFolders = 1 + kTop + kTop * kMiddle + kTop * kMiddle * kLeaves;
constexpr int kRounds = 3;

using quenzo::bench::ms_since;

bool make_tree(const std::string& root) {
  std::string done = root + "/.made";
  struct stat st;
  if (::stat(done.c_str(), &st) == 0) return true;
  ::mkdir(root.c_str(), 0700);
  for (int a = 0; a < kTop; ++a) {
    std::string pa = root + "/t" + std::to_string(a);
    ::mkdir(pa.c_str(), 0700);
    for (int b = 0; b < kMiddle; ++b) {
      std::string pb = pa + "/m" + std::to_string(b);
      ::mkdir(pb.c_str(), 0700);
      for (int c = 0; c < kLeaves; ++c) {
        std::string pc = pb + "/l" + std::to_string(c);
        if (::mkdir(pc.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (FILE* f = std::fopen((pc + "/note.txt").c_str(), "w")) std::fclose(f);
      }
    }
  }
  // Counted in kFolders with the root; the marker is a file, not a folder.
  if (FILE* f = std::fopen(done.c_str(), "w")) std::fclose(f);
  return true;
}

using quenzo::bench::median;

}  // namespace

int main() {
  std::string root = "/tmp/quenzo-watcher-bench-20000-v1";
  if (!make_tree(root)) {
    std::fprintf(stderr, "can't make the tree\n");
    return 1;
  }
  std::vector<double> find_ms, watch_ms;
  std::size_t found = 0, watched = 0;
  std::string command = "find '" + root + "' -type d";
  for (int round = 0; round <= kRounds; ++round) {
    auto t = Clock::now();
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 1;
    found = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) ++found;
    ::pclose(p);
    double f = ms_since(t);

    t = Clock::now();
    auto watcher = quenzo::FolderWatcher::create([](const quenzo::WatchReport&) {});
    if (!watcher || !(*watcher)->watch(root)) return 1;
    double w = ms_since(t);
    watched = (*watcher)->watch_count();
    if (round > 0) {  // the first round warms the folder cache for both
      find_ms.push_back(f);
      watch_ms.push_back(w);
    }
  }
  double f = median(find_ms), w = median(watch_ms);
  std::printf("tree of %zu folders (find saw %zu, the watcher holds %zu watches)\n", kFolders, found,
              watched);
  std::printf("  find -type d: %.1f ms (median of %d)\n", f, kRounds);
  std::printf("  watching:     %.1f ms (median of %d), %.2f x find; goal under 2000 ms\n", w, kRounds,
              w / f);
  return watched == kFolders && found == kFolders && w < 2000 ? 0 : 1;
}
