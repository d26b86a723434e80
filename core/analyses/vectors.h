// Shared steps of the vector analyses: picking one row per file from the
// vector snapshot, widening rows, centring them per modality and scaling them
// to unit length.
//
// Every sum runs on the calling thread in row order. Means are taken "divide
// then add" (each value divided by the member count, then summed in order),
// the same order everywhere, so results are repeatable bit for bit. Lengths
// are sqrt(dot_f32(v, v)). Pure functions over the snapshot, no errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/search/context.h"

namespace quenzo {

// The first row of each file (index order) that passes take(row), at most
// limit rows in all.
std::vector<std::size_t> first_rows_per_file(const VectorIndex& index, std::size_t limit,
                                             const std::function<bool(std::size_t)>& take);

// The rows widened to floats, one vector of kVectorDims values each.
std::vector<std::vector<float>> widen_rows(const SearchContext& ctx,
                                           std::span<const std::size_t> rows);

// Mean of the given vectors, divide then add, in list order.
std::vector<float> mean_of(const std::vector<std::vector<float>>& vectors,
                           std::span<const std::size_t> members);

// For each modality code 0..3 in turn, subtracts the mean of the vectors of
// that code (codes[i] belongs to vectors[i]) from each of them.
void centre_by_modality(std::vector<std::vector<float>>& vectors,
                        std::span<const std::uint8_t> codes);

// Euclidean length, sqrt of dot_f32(v, v).
float vector_length(std::span<const float> v);

// Divides v by the larger of its length and 1e-12.
void normalise(std::vector<float>& v);

// The plain vectors of the rows, centred per modality and normalised: the
// working vectors of albums and the thread.
std::vector<std::vector<float>> working_vectors(const SearchContext& ctx,
                                                std::span<const std::size_t> rows);

}  // namespace quenzo
