// Thumbnails, in one run:
//
// 1. A hit: cached_thumbnail for a file whose picture is already in the
//    cache (two metadata reads and one BLAKE3 digest of the key text),
//    against two bare stat calls on the same two paths; kHits calls each,
//    interleaved in rounds, the median round of each. Goal: within 2x.
// 2. Cold: the thumbnail of a 4000 x 3000 JPEG through the desktop's
//    factory (the sandboxed gdk-pixbuf thumbnailer, then our PNG), with
//    both caches emptied before each run, against gdk-pixbuf-thumbnailer
//    run by itself on the same file at the same size; kColdRuns each, the
//    median of each, and the factory's share alone.
//
// The freedesktop cache lives in a temporary XDG_CACHE_HOME set before any
// GLib call. Usage: app_native_bench
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/timing.h"
#include "app/native/desktop_thumbnails.h"
#include "app/native/thumbnails.h"
#include "tests/support/image_maker.h"

namespace {

using namespace quenzo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kHits = 20000;
constexpr int kRounds = 15;
constexpr int kColdRuns = 5;

using quenzo::bench::median;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs argv and waits; false when it could not run or failed.
bool run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  std::string root = (fs::temp_directory_path() / "quenzo-native-bench-XXXXXX").string();
  if (!::mkdtemp(root.data())) return 1;
  ::setenv("XDG_CACHE_HOME", (root + "/xdg-cache").c_str(), 1);
  const std::string folder = root + "/thumbs";

  // 1. Hits.
  std::string small = root + "/small.jpg";
  testing::write_jpeg(small, testing::photo_like(640, 480));
  auto first = cached_thumbnail(small, 256, folder, desktop_thumbnail_source());
  if (!first.ok()) {
    std::fprintf(stderr, "no thumbnail: %s\n", first.error().text().c_str());
    return 1;
  }
  const std::string cached = *first;
  std::vector<double> hit_rounds, stat_rounds;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < kHits; ++i) {
      auto again = cached_thumbnail(small, 256, folder, desktop_thumbnail_source());
      if (!again.ok() || *again != cached) return 1;
    }
    hit_rounds.push_back(seconds_since(start) / kHits);
    start = Clock::now();
    struct stat st {};
    for (int i = 0; i < kHits; ++i) {
      if (::stat(small.c_str(), &st) != 0 || ::stat(cached.c_str(), &st) != 0) return 1;
    }
    stat_rounds.push_back(seconds_since(start) / kHits);
  }
  double hit = median(hit_rounds), stats = median(stat_rounds);
  std::printf("cached thumbnail hit: %.2f us, two stat calls: %.2f us, ratio %.2fx (goal: within 2x)\n",
              hit * 1e6, stats * 1e6, hit / stats);

  // 2. Cold, 12 megapixels.
  std::string big = root + "/big.jpg";
  testing::write_jpeg(big, testing::photo_like(4000, 3000));
  std::vector<double> ours, factory, alone;
  for (int r = 0; r < kColdRuns; ++r) {
    fs::remove_all(root + "/xdg-cache");
    fs::remove_all(folder);
    auto start = Clock::now();
    auto made = cached_thumbnail(big, 256, folder, desktop_thumbnail_source());
    ours.push_back(seconds_since(start));
    if (!made.ok()) {
      std::fprintf(stderr, "no cold thumbnail: %s\n", made.error().text().c_str());
      return 1;
    }
    // The factory's share: the sandboxed thumbnailer and reading its PNG back.
    fs::remove_all(root + "/xdg-cache");
    start = Clock::now();
    if (!desktop_thumbnail_source().thumbnail(big, 256).ok()) return 1;
    factory.push_back(seconds_since(start));
    std::string out = root + "/alone.png";
    fs::remove(out);
    start = Clock::now();
    if (!run({"gdk-pixbuf-thumbnailer", "-s", "256", big, out})) {
      std::fprintf(stderr, "gdk-pixbuf-thumbnailer failed\n");
      return 1;
    }
    alone.push_back(seconds_since(start));
  }
  double cold = median(ours), bare = median(alone);
  std::printf("cold thumbnail of a 12-megapixel JPEG: %.1f ms, gdk-pixbuf-thumbnailer alone: %.1f ms, ratio %.2fx\n",
              cold * 1e3, bare * 1e3, cold / bare);
  std::printf("  of which the desktop's factory (sandbox, thumbnailer, PNG read back): %.1f ms, ratio %.2fx\n",
              median(factory) * 1e3, median(factory) / bare);
  fs::remove_all(root);
  return 0;
}
