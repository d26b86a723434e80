// The vector primitives of search and the analyses: dot_f32 with its fixed
// order of additions, similarity_scan of one query against every row of a
// half-precision matrix, and the per-modality z-score calibration.
//
// Results are bit-identical on every machine and at every pool size: the
// scan places each row's value at its index and the calibration's sums
// follow a fixed order of blocks and lanes. Pure functions; the scan only reads the
// matrix and the query while it runs on the pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/pool.h"
#include "core/search/large_buffer.h"

namespace quenzo {

inline constexpr std::size_t kVectorDims = 768;
inline constexpr std::size_t kScanBlockRows = 512;

// Dot product over the shorter length rounded down to a multiple of 8: eight
// partial sums (lane k adds positions k, k + 8, ... in order, multiply then
// add, never fused), then ((((((s0 + s1) + s2) + s3) + s4) + s5) + s6) + s7.
// Fewer than 8 values give 0.
float dot_f32(std::span<const float> a, std::span<const float> b);

// How the rows are widened and multiplied: the processor's half-float
// instructions when it has them, or a table and plain arithmetic. Both give
// the same bits; portable exists so tests can hold one against the other.
enum class ScanKernel { automatic, portable };

// One similarity per complete row of kVectorDims halves (IEEE binary16, in
// host order), in row order; the rows are scanned in blocks of 512 on the
// pool. The query must hold kVectorDims values (else every similarity is 0).
std::vector<float> similarity_scan(std::span<const std::uint16_t> matrix,
                                   std::span<const float> query, Pool& pool,
                                   ScanKernel kernel = ScanKernel::automatic);

// The same into out (resized to one value per row; its storage is reused).
void similarity_scan_into(std::span<const std::uint16_t> matrix, std::span<const float> query,
                          Pool& pool, LargeVector<float>& out,
                          ScanKernel kernel = ScanKernel::automatic);

// The means, centre and spread that turn similarities into z-scores.
struct ScoreCalibration {
  std::array<double, 4> means{};  // per modality code: text, image, audio, other
  double centre = 0.0;            // m: mean of the centred counted similarities
  double spread = 0.02;           // s: their standard deviation, at least 0.02

  // (similarity - means[modality] - centre) / spread, modality codes above
  // 3 counting as 3.
  double z(float similarity, std::uint8_t modality) const {
    const double c = static_cast<double>(similarity) - means[modality > 3 ? 3 : modality];
    return (c - centre) / spread;
  }
};

// A modality with at least 20 counted rows gets its own mean, any other the
// global mean.
std::array<double, 4> modality_means(const std::array<double, 4>& sums,
                                     const std::array<std::size_t, 4>& counts,
                                     double global_mean);

// The calibration of a scan: sums, means and spread over counted rows only
// (counted[i] != 0). Each sum is taken per block of 32768 rows in eight
// lanes as in dot_f32 (lane k adds the block's rows k, k + 8, ... in row
// order; the lanes joined as (((l0 + l1) + l2) + ...) + l7) and the blocks'
// sums added in block order. The blocks run on the pool when one is given,
// else on the calling thread; the kernel chooses vector instructions or
// plain arithmetic. Every choice gives the same bits.
ScoreCalibration calibrate(std::span<const float> similarities,
                           std::span<const std::uint8_t> modalities,
                           std::span<const std::uint8_t> counted,
                           ScanKernel kernel = ScanKernel::automatic, Pool* pool = nullptr);

// One z-score per similarity, counted or not.
std::vector<double> calibrate_scores(std::span<const float> similarities,
                                     std::span<const std::uint8_t> modalities,
                                     std::span<const std::uint8_t> counted);

}  // namespace quenzo
