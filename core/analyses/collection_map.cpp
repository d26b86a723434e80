/*
 * Turns file vectors into plane coordinates and a set of similarity links. One row per file is
 * widened and centred first, since both the axes and the cosines are taken from the centred
 * vectors. Two power iterations then give the axes, the second held perpendicular to the first,
 * and each row is projected on both. The same vectors with their lengths feed a neighbour search
 * per row, whose lists are merged into undirected links. Vectors, lengths, file ids and lists all
 * share one row numbering, so none may be filtered or reordered alone.
 */
#include "core/analyses/collection_map.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/analyses/vectors.h"
#include "core/search/scan.h"
#include "core/analyses/sort_scored.h"

namespace quenzo {
namespace {

// The fixed values the map's design gives: power-iteration steps, the cosine
// a neighbour candidate needs, the cosine the neighbours after the first
// need, and the most neighbours a row keeps.
constexpr int kPowerSteps = 30;
constexpr float kCandidateCosine = 0.04f;
constexpr float kKeepCosine = 0.15f;
constexpr std::size_t kNeighbours = 3;
// Ours: the dimensions one task of a power step sums; any size gives the
// same sums.
constexpr std::size_t kDimBlock = 64;

// Expects norms floored above zero, as build_map does; an all-zero vector then gets cosine 0 with
// every row, below the candidate bound, instead of a division by zero.
float row_cosine(const std::vector<std::vector<float>>& vectors, const std::vector<float>& norms,
                 std::size_t r, std::size_t i) {
  return dot_f32(vectors[r], vectors[i]) / (norms[r] * norms[i]);
}

}  // namespace

std::vector<float> principal_component(Pool& pool, const std::vector<std::vector<float>>& vectors,
                                       const std::vector<float>* deflate) {
  // The start is uneven but fixed, so repeated calls begin alike: k = 0 gives 13 / 101 - 0.5,
  // about -0.37, and k = 1 gives 54 / 101 - 0.5, about 0.03.
  std::vector<float> b(kVectorDims);
  for (std::size_t k = 0; k < kVectorDims; ++k)
    b[k] = static_cast<float>((7919 * k + 13) % 101) / 101.0f - 0.5f;
  std::vector<float> w(kVectorDims);
  for (int step = 0; step < kPowerSteps; ++step) {
    // One step multiplies b by the vectors' scatter matrix without building it: p holds each row's
    // dot product with b, and w becomes the sum of the rows weighted by p.
    const std::vector<float> p =
        pool.map<float>(vectors.size(), [&](std::size_t i) { return dot_f32(vectors[i], b); });
    // Each value of w sums over the rows in row order; blocks of values are
    // independent, so they run on the pool without changing any sum.
    pool.for_each(kVectorDims / kDimBlock, [&](std::size_t blk) {
      // The block count is a whole-number division, so kVectorDims must be a multiple of
      // kDimBlock; otherwise the last values of w would stay unsummed.
      const std::size_t k0 = blk * kDimBlock;
      float acc[kDimBlock] = {};
      for (std::size_t i = 0; i < vectors.size(); ++i) {
        const float* v = vectors[i].data() + k0;
        for (std::size_t k = 0; k < kDimBlock; ++k) acc[k] += p[i] * v[k];
      }
      std::copy(acc, acc + kDimBlock, w.begin() + static_cast<std::ptrdiff_t>(k0));
    });
    // Taking out the deflated direction in every step keeps rounding from letting it grow back.
    // The subtraction is an exact projection only if deflate has length one.
    if (deflate) {
      const float d = dot_f32(*deflate, w);
      for (std::size_t k = 0; k < kVectorDims; ++k) w[k] -= d * (*deflate)[k];
    }
    // The floor turns an all-zero w into an all-zero b rather than NaNs.
    const float len = std::max(vector_length(w), 1e-12f);
    for (std::size_t k = 0; k < kVectorDims; ++k) b[k] = w[k] / len;
  }
  return b;
}

std::vector<MapPoint> project_points(const std::vector<std::vector<float>>& vectors,
                                     const std::vector<std::int64_t>& files,
                                     const std::vector<float>& c1, const std::vector<float>& c2) {
  std::vector<MapPoint> points;
  points.reserve(vectors.size());
  for (std::size_t i = 0; i < vectors.size(); ++i)
    points.push_back({files[i], dot_f32(c1, vectors[i]), dot_f32(c2, vectors[i])});
  return points;
}

std::vector<std::pair<std::int64_t, float>> map_neighbour_candidates(
    const std::vector<std::vector<float>>& vectors, const std::vector<float>& norms,
    std::size_t r) {
  std::vector<std::pair<std::int64_t, float>> out;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (i == r) continue;
    const float c = row_cosine(vectors, norms, r, i);
    if (c >= kCandidateCosine) out.emplace_back(static_cast<std::int64_t>(i), c);
  }
  return out;
}

std::vector<std::pair<std::int64_t, float>> map_neighbours(
    const std::vector<std::vector<float>>& vectors, const std::vector<float>& norms,
    std::size_t r) {
  // Best three so far, highest first; a later row displaces only with a
  // strictly greater cosine, as a stable sort would order them.
  std::pair<std::int64_t, float> top[kNeighbours];
  std::int32_t keys[kNeighbours];
  std::size_t count = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (i == r) continue;
    const float c = row_cosine(vectors, norms, r, i);
    // Written as a negation so that a NaN cosine is skipped too.
    if (!(c >= kCandidateCosine)) continue;
    const std::int32_t key = float_total_key(c);
    std::size_t at = count;
    while (at > 0 && keys[at - 1] < key) --at;
    if (at >= kNeighbours) continue;
    // Until the list is full the shift opens a new place; after that the lowest entry falls off.
    // With 0.5, 0.3, 0.2 held, a 0.4 gets at = 1, moves 0.3 to the end and drops 0.2.
    const std::size_t last = std::min(count, kNeighbours - 1);
    for (std::size_t j = last; j > at; --j) {
      top[j] = top[j - 1];
      keys[j] = keys[j - 1];
    }
    top[at] = {static_cast<std::int64_t>(i), c};
    keys[at] = key;
    count = std::min(count + 1, kNeighbours);
  }
  std::vector<std::pair<std::int64_t, float>> out;
  // The list is in descending order, so the first weak entry ends it: 0.5, 0.2, 0.1 keeps two,
  // while 0.1, 0.05 keeps just the first.
  for (std::size_t j = 0; j < count; ++j)
    if (j == 0 || top[j].second >= kKeepCosine) out.push_back(top[j]);
    else break;
  return out;
}

Result<CollectionMap> build_map(SearchContext& ctx, std::size_t limit) {
  if (!ctx.loaded())
    if (Status s = ctx.load_vector_index(); !s) return s.error();
  const VectorIndex& index = ctx.vectors();
  const std::vector<std::size_t> rows =
      first_rows_per_file(index, limit, [&](std::size_t r) { return index.counted[r] != 0; });
  CollectionMap out;
  // Fewer than three rows give an empty map, not an error.
  if (rows.size() < 3) return out;

  std::vector<std::vector<float>> vectors = widen_rows(ctx, rows);
  std::vector<std::uint8_t> codes;
  std::vector<std::int64_t> files;
  for (std::size_t r : rows) {
    codes.push_back(index.modalities[r]);
    files.push_back(index.file_ids[r]);
  }
  centre_by_modality(vectors, codes);
  const std::vector<float> c1 = principal_component(ctx.pool(), vectors);
  const std::vector<float> c2 = principal_component(ctx.pool(), vectors, &c1);
  out.points = project_points(vectors, files, c1, c2);

  std::vector<float> norms;
  for (const std::vector<float>& v : vectors) norms.push_back(std::max(vector_length(v), 1e-12f));
  using Neighbours = std::vector<std::pair<std::int64_t, float>>;
  const std::vector<Neighbours> lists = ctx.pool().map<Neighbours>(
      vectors.size(), [&](std::size_t r) { return map_neighbours(vectors, norms, r); });

  // Two rows may list each other, so the ordered pair is the key: row 2 naming 5 and row 5 naming
  // 2 both give (2, 5) and one link. A row can still end up with more than three links when others
  // choose it.
  std::set<std::pair<std::size_t, std::size_t>> seen;
  for (std::size_t r = 0; r < lists.size(); ++r)
    for (const auto& [other, cosine] : lists[r]) {
      const std::size_t o = static_cast<std::size_t>(other);
      const std::pair<std::size_t, std::size_t> key{std::min(r, o), std::max(r, o)};
      if (seen.insert(key).second) out.links.push_back({files[key.first], files[key.second], cosine});
    }
  return out;
}

}  // namespace quenzo
