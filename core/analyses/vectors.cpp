/*
 * Picks rows from a vector index and turns them into vectors ready for comparison. A caller can
 * choose rows with first_rows_per_file and hand them to working_vectors, which widens them, looks
 * up each row's modality code, centres each group on its own mean and scales last. Scaling has to
 * come last because subtracting a mean changes every length.
 */
#include "core/analyses/vectors.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/search/scan.h"

namespace quenzo {

std::vector<std::size_t> first_rows_per_file(const VectorIndex& index, std::size_t limit,
                                             const std::function<bool(std::size_t)>& take) {
  std::vector<std::size_t> rows;
  std::unordered_set<std::int64_t> taken;
  for (std::size_t r = 0; r < index.rows() && rows.size() < limit; ++r) {
    // take is asked before the file is marked as taken, so a refused row does not use up its file.
    // If rows 0 and 1 share a file and only row 1 passes, row 1 is picked.
    if (!take(r)) continue;
    if (!taken.insert(index.file_ids[r]).second) continue;
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::vector<float>> widen_rows(const SearchContext& ctx,
                                           std::span<const std::size_t> rows) {
  std::vector<std::vector<float>> out;
  out.reserve(rows.size());
  for (std::size_t r : rows) out.push_back(ctx.row_vector(r));
  return out;
}

std::vector<float> mean_of(const std::vector<std::vector<float>>& vectors,
                           std::span<const std::size_t> members) {
  std::vector<float> mean(kVectorDims, 0.0f);
  // No members gives a zero vector, so count below is never zero.
  if (members.empty()) return mean;
  const float count = static_cast<float>(members.size());
  for (std::size_t m : members)
    for (std::size_t k = 0; k < kVectorDims; ++k) mean[k] += vectors[m][k] / count;
  return mean;
}

void centre_by_modality(std::vector<std::vector<float>>& vectors,
                        std::span<const std::uint8_t> codes) {
  for (std::uint8_t code = 0; code < 4; ++code) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < vectors.size(); ++i)
      if (codes[i] == code) members.push_back(i);
    if (members.empty()) continue;
    // The mean is complete before any member changes. A modality with a single vector therefore
    // becomes all zeros.
    const std::vector<float> mean = mean_of(vectors, members);
    for (std::size_t m : members)
      for (std::size_t k = 0; k < kVectorDims; ++k) vectors[m][k] -= mean[k];
  }
}

float vector_length(std::span<const float> v) { return std::sqrt(dot_f32(v, v)); }

void normalise(std::vector<float>& v) {
  // The floor keeps an all-zero vector at zero, where dividing by its length would give NaN.
  const float len = std::max(vector_length(v), 1e-12f);
  for (float& x : v) x /= len;
}

std::vector<std::vector<float>> working_vectors(const SearchContext& ctx,
                                                std::span<const std::size_t> rows) {
  std::vector<std::vector<float>> vectors = widen_rows(ctx, rows);
  std::vector<std::uint8_t> codes;
  codes.reserve(rows.size());
  for (std::size_t r : rows) codes.push_back(ctx.vectors().modalities[r]);
  centre_by_modality(vectors, codes);
  for (std::vector<float>& v : vectors) normalise(v);
  return vectors;
}

}  // namespace quenzo
