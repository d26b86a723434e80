// The vector analyses at their caps: a synthetic index of 20,000 pictures in
// 400 clusters (one image row each) and 4,000 documents (one text row each),
// built once into a database file and reused.
//
// Prints, all measured in this run, on all cores and at pool size 1:
// - find_duplicates over the 20,000 picture rows, and its ratio to a bare
//   tiled dot-product kernel over the same widened rows (goal within 1.3);
// - build_map at 6,000 rows, group_albums at 12,000 candidates and
//   follow_thread over 8,000 candidates.
//
// Usage: analyses_bench [database path]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/exit_on_error.h"
#include "core/analyses/albums.h"
#include "core/analyses/vectors.h"
#include "core/analyses/collection_map.h"
#include "core/analyses/duplicates.h"
#include "core/store/file_table.h"
#include "core/search/scan.h"
#include "core/store/segments.h"
#include "core/analyses/thread_view.h"

namespace {

using namespace quenzo;
using quenzo::bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 20000;
constexpr int kDocuments = 4000;

std::vector<float> clustered(std::uint32_t cluster, std::uint32_t seed, float noise) {
  std::vector<float> v(kVectorDims, 0.0f);
  std::uint32_t c = cluster * 2246822519u + 7u;
  for (float& x : v) {
    c = c * 1664525u + 1013904223u;
    x = static_cast<float>(c >> 8) / 16777216.0f - 0.5f;
  }
  std::uint32_t s = seed * 2654435761u + 12345u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x += noise * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
  }
  normalise(v);
  return v;
}

void build(const std::string& path) {
  std::filesystem::remove(path);
  Store store = must(open_store(path), "open");
  (void)store.exec("PRAGMA synchronous = OFF");
  for (int i = 0; i < kPictures + kDocuments; ++i) {
    const bool picture = i < kPictures;
    const std::string file = "/bench/" + std::to_string(i) + (picture ? ".jpg" : ".txt");
    const FileKind kind = picture ? FileKind::image : FileKind::doc;
    must(upsert_file(store, ScannedFile{file, "/bench", 1000 + i, 1.0e9 + i * 3.0, kind}), "add");
    const std::int64_t id = store.last_insert_rowid();
    Segment s;
    s.kind = picture ? SegmentKind::image : SegmentKind::chunk;
    s.modality = picture ? Modality::image : Modality::text;
    // A few near-twins per cluster so the duplicate pass finds links.
    const std::uint32_t u = static_cast<std::uint32_t>(i);
    s.vec = clustered(u % 400 + (picture ? 0 : 1000), u, u % 7 == 0 ? 0.005f : 0.08f);
    Status st = replace_segments(store, id, file, {s}, nlohmann::json::object(), FileState::done, 0,
                                 std::nullopt, true);
    if (!st) {
      std::fprintf(stderr, "store: %s\n", st.error().text().c_str());
      std::exit(1);
    }
  }
}

double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The duplicate pair loop without any linking: same tiles, same dot products.
std::size_t bare_kernel(Pool& pool, const std::vector<std::vector<float>>& v, float threshold) {
  const std::size_t n = v.size(), tile = 32, inner = 128;
  std::vector<std::size_t> counts = pool.map<std::size_t>((n + tile - 1) / tile, [&](std::size_t t) {
    std::size_t count = 0;
    const std::size_t b = t * tile, e = std::min(n, b + tile);
    for (std::size_t j0 = b + 1; j0 < n; j0 += inner) {
      const std::size_t j1 = std::min(n, j0 + inner);
      for (std::size_t i = b; i < e && i + 1 < j1; ++i)
        for (std::size_t j = std::max(j0, i + 1); j < j1; ++j)
          count += dot_f32(v[i], v[j]) >= threshold;
    }
    return count;
  });
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1]
                                    : (std::filesystem::temp_directory_path() /
                                       "quenzo-analyses-bench-v1.db").string();
  if (!std::filesystem::exists(path)) {
    std::printf("building %s ...\n", path.c_str());
    build(path);
  }
  Pool all(0), one(1);
  auto ctx = must(new_search_context(must(open_store(path), "open"), true, &all), "load");
  std::printf("index: %zu vector rows, pool of %d threads\n", ctx->vectors().rows(), all.size());

  // Bare kernel over the same widened picture rows (image modality here).
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < ctx->vectors().rows() && rows.size() < kDuplicateCandidateRows; ++r)
    if (ctx->vectors().modalities[r] == 1 && ctx->files().facts_at(ctx->vectors().file_slots[r]).kind == FileKind::image)
      rows.push_back(r);
  const auto widened = widen_rows(*ctx, rows);

  for (Pool* pool : {&all, &one}) {
    ctx->set_pool(*pool);
    std::size_t groups = 0, links = 0, albums = 0, steps = 0, points = 0;
    const double dup = seconds([&] { groups = must(find_duplicates(*ctx, 0.94f, 200), "dup").size(); });
    const double bare = seconds([&] { links = bare_kernel(*pool, widened, 0.94f); });
    const double map = seconds([&] { points = must(build_map(*ctx, 6000), "map").points.size(); });
    const double alb = seconds([&] { albums = must(group_albums(*ctx, 0.34f, 4, 60), "albums").albums.size(); });
    const double thr = seconds([&] {
      steps = must(follow_thread(*ctx, ctx->vectors().file_ids[0], 9), "thread").size();
    });
    std::printf("pool %d: duplicates %.3f s (%zu groups, %zu rows), bare kernel %.3f s (%zu pairs), "
                "ratio %.2f\n",
                pool->size(), dup, groups, rows.size(), bare, links, dup / bare);
    std::printf("pool %d: map %.3f s (%zu points), albums %.3f s (%zu albums), thread %.3f s "
                "(%zu entries)\n",
                pool->size(), map, points, alb, albums, thr, steps);
  }
  return 0;
}
