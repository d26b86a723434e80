/*
 * Groups pictures and videos into albums by the likeness of their vectors. group_albums takes one
 * row per file, lets first_pass form the clusters, then assigns every candidate afresh against the
 * finished centroids. album_of_cluster turns each large enough cluster into an album in time
 * order, and the largest albums are kept. The first pass depends on the order of the rows, so the
 * same rows in another order can give other clusters.
 */
#include "core/analyses/albums.h"

#include <algorithm>
#include <compare>
#include <limits>

#include "core/analyses/vectors.h"
#include "core/search/scan.h"

namespace quenzo {
namespace {

// Centroids per pool task: short lists stay on the calling thread.
constexpr std::size_t kCentroidBlock = 256;

// The two lists run in parallel: entry c of each is the same cluster. sums holds the plain totals
// from which the centroids are recomputed.
struct Clusters {
  std::vector<std::vector<float>> centroids;
  std::vector<std::vector<float>> sums;
};

// The first pass: each candidate joins its best cluster at or above near or
// founds a new one; the centroid follows the running sum.
void first_pass(Pool& pool, const std::vector<std::vector<float>>& work, float near,
                Clusters& clusters) {
  for (const std::vector<float>& v : work) {
    std::optional<std::pair<std::size_t, float>> best =
        album_best_centroid(pool, clusters.centroids, v);
    const float score = best ? best->second : std::numeric_limits<float>::lowest();
    std::size_t c = 0;
    if (best && score >= near) {
      c = best->first;
    } else {
      // The size before the push is the new cluster's index. The pushed copy of v only holds the
      // place: the steps below add v to the zero sum and overwrite the centroid.
      c = clusters.centroids.size();
      clusters.centroids.push_back(v);
      clusters.sums.emplace_back(kVectorDims, 0.0f);
    }
    std::vector<float>& sum = clusters.sums[c];
    for (std::size_t k = 0; k < kVectorDims; ++k) sum[k] += v[k];
    // A copy is normalised so that the sum keeps its full weight. After (1,0) and (0,1) the sum is
    // (1,1) and the centroid about (0.71,0.71); adding to the centroid instead would let later
    // vectors count for more.
    std::vector<float> centroid = sum;
    normalise(centroid);
    clusters.centroids[c] = std::move(centroid);
  }
}

}  // namespace

bool album_candidate(const SearchContext& ctx, std::size_t row,
                     std::unordered_set<std::int64_t>& taken) {
  const VectorIndex& index = ctx.vectors();
  if (!index.counted[row]) return false;
  const std::uint32_t slot = index.file_slots[row];
  if (slot == VectorIndex::kNoSlot) return false;
  const FileKind kind = ctx.files().facts_at(slot).kind;
  if (kind != FileKind::image && kind != FileKind::video) return false;
  // The file is marked as taken only after the other tests pass, so a rejected row doesn't block a
  // later row of the same file. With one set, a file is accepted at most once.
  return taken.insert(index.file_ids[row]).second;
}

std::optional<std::pair<std::size_t, float>> album_best_centroid(
    Pool& pool, const std::vector<std::vector<float>>& centroids, const std::vector<float>& v) {
  std::optional<std::pair<float, std::size_t>> best = parallel_argmax(
      pool, centroids.size(), [&](std::size_t c) { return dot_f32(centroids[c], v); },
      kCentroidBlock);
  if (!best) return std::nullopt;
  // parallel_argmax gives the score first; callers here expect the cluster index first.
  return std::pair{best->second, best->first};
}

void album_member_order(const SearchContext& ctx, std::vector<std::size_t>& rows) {
  const VectorIndex& index = ctx.vectors();
  auto time_of = [&](std::size_t row) {
    const std::uint32_t slot = index.file_slots[row];
    return slot == VectorIndex::kNoSlot ? 0.0 : ctx.files().facts_at(slot).mtime;
  };
  // Oldest first, with rows of equal time left in their incoming order; a row without a file slot
  // counts as time 0. strong_order also ranks NaN, which a plain < would not order consistently
  // for the sort.
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(time_of(a), time_of(b)) < 0;
  });
}

std::optional<Album> album_of_cluster(const SearchContext& ctx, std::vector<std::size_t> rows,
                                      std::size_t min_size) {
  // The empty test matters when min_size is 0: group_albums reads the first member of each album
  // when it sorts them.
  if (rows.size() < min_size || rows.empty()) return std::nullopt;
  album_member_order(ctx, rows);
  Album album;
  album.vector.assign(kVectorDims, 0.0f);
  for (std::size_t row : rows) {
    album.members.push_back(ctx.vectors().file_ids[row]);
    const std::vector<float> plain = ctx.row_vector(row);
    for (std::size_t k = 0; k < kVectorDims; ++k) album.vector[k] += plain[k];
  }
  normalise(album.vector);
  return album;
}

Result<AlbumGrouping> group_albums(SearchContext& ctx, float near, std::size_t min_size,
                                   std::size_t max_albums) {
  if (!ctx.loaded())
    if (Status s = ctx.load_vector_index(); !s) return s.error();
  std::unordered_set<std::int64_t> taken;
  const std::vector<std::size_t> rows = first_rows_per_file(
      ctx.vectors(), kAlbumCandidates,
      [&](std::size_t r) { return album_candidate(ctx, r, taken); });
  AlbumGrouping out;
  if (rows.size() < min_size || rows.empty()) return out;

  const std::vector<std::vector<float>> work = working_vectors(ctx, rows);
  Clusters clusters;
  first_pass(ctx.pool(), work, near, clusters);
  // The centroids no longer move in this pass. With near at 0.8, a vector that joined at 0.82 may
  // now score 0.78 and belongs to no album, or it may fit another cluster better. The lists hold
  // index rows, not positions in work.
  std::vector<std::vector<std::size_t>> members(clusters.centroids.size());
  for (std::size_t i = 0; i < work.size(); ++i) {
    std::optional<std::pair<std::size_t, float>> best =
        album_best_centroid(ctx.pool(), clusters.centroids, work[i]);
    if (best && best->second >= near) members[best->first].push_back(rows[i]);
  }

  // The mean is taken over every candidate, including those that end up in no album.
  std::vector<std::size_t> all(rows.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  out.mean = mean_of(widen_rows(ctx, rows), all);

  for (std::vector<std::size_t>& cluster : members)
    if (std::optional<Album> album = album_of_cluster(ctx, std::move(cluster), min_size))
      out.albums.push_back(std::move(*album));
  // Larger albums come first, and ties go to the smaller id of the earliest member: sizes 5, 9 and
  // 9 with first ids 3, 40 and 12 come out as 12, 40, 3.
  std::stable_sort(out.albums.begin(), out.albums.end(), [](const Album& a, const Album& b) {
    if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
    return a.members.front() < b.members.front();
  });
  // Without the test, resize would pad a shorter list with empty albums.
  if (out.albums.size() > max_albums) out.albums.resize(max_albums);
  return out;
}

}  // namespace quenzo
