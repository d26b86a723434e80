#include "core/search/scan.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/store/segments.h"

namespace quenzo {

namespace {

// The fixed combination of the eight lanes.
inline float combine_lanes(const float s[8]) {
  return ((((((s[0] + s[1]) + s[2]) + s[3]) + s[4]) + s[5]) + s[6]) + s[7];
}

bool has_f16c() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
  }();
  return yes;
}

// Exact widening of every binary16 value, for machines without F16C.
const std::vector<float>& half_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (std::uint32_t h = 0; h < 65536; ++h)
      t[h] = float_from_half_software(static_cast<std::uint16_t>(h));
    return t;
  }();
  return table;
}

void dot_rows_portable(const std::uint16_t* rows, std::size_t count, const float* q,
                       float* out) {
  const std::vector<float>& table = half_table();
  for (std::size_t r = 0; r < count; ++r) {
    const std::uint16_t* row = rows + r * kVectorDims;
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < kVectorDims; i += 8)
      for (std::size_t k = 0; k < 8; ++k) s[k] = s[k] + q[i + k] * table[row[i + k]];
    out[r] = combine_lanes(s);
  }
}

// One 8-wide register is exactly the eight lanes of dot_f32: lane k of the
// register adds positions k, k + 8, ... with a multiply, then an add (no FMA
// in this target, and contraction is off). Four rows go side by side so the
// additions of one row do not wait for each other.
__attribute__((target("avx,f16c"))) inline __m256 widen8(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx,f16c"))) inline float combine_register(__m256 v) {
  alignas(32) float s[8];
  _mm256_store_ps(s, v);
  return combine_lanes(s);
}

__attribute__((target("avx,f16c"))) void dot_rows_f16c(const std::uint16_t* rows,
                                                         std::size_t count, const float* q,
                                                         float* out) {
  std::size_t r = 0;
  for (; r + 4 <= count; r += 4) {
    const std::uint16_t* a = rows + r * kVectorDims;
    const std::uint16_t* b = a + kVectorDims;
    const std::uint16_t* c = b + kVectorDims;
    const std::uint16_t* d = c + kVectorDims;
    // Four rows side by side are four streams the hardware prefetcher
    // follows poorly; fetching the group two ahead, one cache line per step
    // (4 rows × 1536 bytes = 96 lines = 96 steps), keeps the scan near the
    // speed of a plain read. Past the block's end the current group is named
    // instead, so no pointer leaves the matrix.
    const std::size_t ahead = r + 8 + 4 <= count ? r + 8 : r;
    const char* prefetch = reinterpret_cast<const char*>(rows + ahead * kVectorDims);
    __m256 sa = _mm256_setzero_ps(), sb = sa, sc = sa, sd = sa;
    for (std::size_t i = 0; i < kVectorDims; i += 8) {
      _mm_prefetch(prefetch + i * 8, _MM_HINT_T0);
      const __m256 qv = _mm256_loadu_ps(q + i);
      sa = _mm256_add_ps(sa, _mm256_mul_ps(qv, widen8(a + i)));
      sb = _mm256_add_ps(sb, _mm256_mul_ps(qv, widen8(b + i)));
      sc = _mm256_add_ps(sc, _mm256_mul_ps(qv, widen8(c + i)));
      sd = _mm256_add_ps(sd, _mm256_mul_ps(qv, widen8(d + i)));
    }
    out[r] = combine_register(sa);
    out[r + 1] = combine_register(sb);
    out[r + 2] = combine_register(sc);
    out[r + 3] = combine_register(sd);
  }
  for (; r < count; ++r) {
    const std::uint16_t* a = rows + r * kVectorDims;
    __m256 sa = _mm256_setzero_ps();
    for (std::size_t i = 0; i < kVectorDims; i += 8)
      sa = _mm256_add_ps(sa, _mm256_mul_ps(_mm256_loadu_ps(q + i), widen8(a + i)));
    out[r] = combine_register(sa);
  }
}

}  // namespace

float dot_f32(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = (a.size() < b.size() ? a.size() : b.size()) / 8 * 8;
  float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; i += 8)
    for (std::size_t k = 0; k < 8; ++k) s[k] = s[k] + a[i + k] * b[i + k];
  return n == 0 ? 0.0f : combine_lanes(s);
}

namespace {

// One similarity per row into out[0, rows).
void scan_rows(std::span<const std::uint16_t> matrix, std::span<const float> query, Pool& pool,
               float* out, ScanKernel kernel) {
  const std::size_t rows = matrix.size() / kVectorDims;
  if (query.size() != kVectorDims) {
    std::fill(out, out + rows, 0.0f);
    return;
  }
  if (rows == 0) return;
  const bool fast = kernel == ScanKernel::automatic && has_f16c();
  const std::size_t blocks = (rows + kScanBlockRows - 1) / kScanBlockRows;
  pool.for_each(blocks, [&](std::size_t b) {
    const std::size_t first = b * kScanBlockRows;
    const std::size_t count = std::min(kScanBlockRows, rows - first);
    const std::uint16_t* block = matrix.data() + first * kVectorDims;
    if (fast)
      dot_rows_f16c(block, count, query.data(), out + first);
    else
      dot_rows_portable(block, count, query.data(), out + first);
  });
}

}  // namespace

void similarity_scan_into(std::span<const std::uint16_t> matrix, std::span<const float> query,
                          Pool& pool, LargeVector<float>& out, ScanKernel kernel) {
  out.resize(matrix.size() / kVectorDims);
  scan_rows(matrix, query, pool, out.data(), kernel);
}

std::vector<float> similarity_scan(std::span<const std::uint16_t> matrix,
                                   std::span<const float> query, Pool& pool, ScanKernel kernel) {
  std::vector<float> out(matrix.size() / kVectorDims);
  scan_rows(matrix, query, pool, out.data(), kernel);
  return out;
}

std::array<double, 4> modality_means(const std::array<double, 4>& sums,
                                     const std::array<std::size_t, 4>& counts,
                                     double global_mean) {
  std::array<double, 4> means{};
  for (std::size_t m = 0; m < 4; ++m)
    means[m] = counts[m] >= 20 ? sums[m] / static_cast<double>(counts[m]) : global_mean;
  return means;
}

ScoreCalibration calibrate(std::span<const float> similarities,
                           std::span<const std::uint8_t> modalities,
                           std::span<const std::uint8_t> counted) {
  const std::size_t n = similarities.size();
  std::array<double, 4> sums{};
  std::array<std::size_t, 4> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    if (!counted[i]) continue;
    const std::uint8_t m = modalities[i] > 3 ? 3 : modalities[i];
    sums[m] += static_cast<double>(similarities[i]);
    ++counts[m];
  }
  const std::size_t total = counts[0] + counts[1] + counts[2] + counts[3];
  const double all = ((sums[0] + sums[1]) + sums[2]) + sums[3];
  const double global_mean = n == 0 ? 0.0 : all / static_cast<double>(total > 0 ? total : 1);

  ScoreCalibration cal;
  cal.means = modality_means(sums, counts, global_mean);
  const double divisor = static_cast<double>(total > 0 ? total : 1);
  double centred_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (counted[i])
      centred_sum += static_cast<double>(similarities[i]) - cal.means[modalities[i] > 3 ? 3 : modalities[i]];
  cal.centre = centred_sum / divisor;
  double square_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!counted[i]) continue;
    const double c =
        static_cast<double>(similarities[i]) - cal.means[modalities[i] > 3 ? 3 : modalities[i]];
    square_sum += (c - cal.centre) * (c - cal.centre);
  }
  const double s = std::sqrt(square_sum / divisor);
  // A spread below 0.02 (or no number at all) would blow tiny differences up.
  cal.spread = s >= 0.02 ? s : 0.02;
  return cal;
}

std::vector<double> calibrate_scores(std::span<const float> similarities,
                                     std::span<const std::uint8_t> modalities,
                                     std::span<const std::uint8_t> counted) {
  const ScoreCalibration cal = calibrate(similarities, modalities, counted);
  std::vector<double> z(similarities.size());
  for (std::size_t i = 0; i < similarities.size(); ++i) z[i] = cal.z(similarities[i], modalities[i]);
  return z;
}

}  // namespace quenzo
