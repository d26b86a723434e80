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

namespace {

// The calibration's three sums are taken per block of rows, in eight lanes
// as dot_f32's are (lane k adds the block's counted rows k, k + 8, k + 16,
// ... in row order, the lanes joined in the fixed order of combine_lanes),
// and the blocks' sums are added in block order. One running sum in row
// order was three chains of 3 million dependent additions at that many rows
// (10 ms on one thread); lanes let the processor overlap them and blocks let
// the pool share them, and the order is the same on every machine and at
// every pool size.
constexpr std::size_t kLanes = 8;

double combine_lanes(const double s[kLanes]) {
  return ((((((s[0] + s[1]) + s[2]) + s[3]) + s[4]) + s[5]) + s[6]) + s[7];
}

// A row's modality code (codes above 3 count as 3), or 4 for a row that is
// not counted: no sum takes it.
inline std::uint8_t row_code(std::uint8_t modality, std::uint8_t counted) {
  return counted ? (modality > 3 ? 3 : modality) : 4;
}

struct LaneSums {
  double per_modality[4][kLanes] = {};
  std::array<std::size_t, 4> counts{};
};

// The per-modality sums of rows [first, n), each row into its lane.
void modality_lanes_portable(const float* sims, const std::uint8_t* modalities,
                             const std::uint8_t* counted, std::size_t first, std::size_t n,
                             LaneSums& out) {
  for (std::size_t i = first; i < n; ++i) {
    const std::uint8_t c = row_code(modalities[i], counted[i]);
    if (c == 4) continue;
    out.per_modality[c][i % kLanes] += static_cast<double>(sims[i]);
    ++out.counts[c];
  }
}

void centred_lanes_portable(const float* sims, const std::uint8_t* modalities,
                            const std::uint8_t* counted, std::size_t first, std::size_t n,
                            const std::array<double, 4>& means, double lanes[kLanes]) {
  for (std::size_t i = first; i < n; ++i) {
    const std::uint8_t c = row_code(modalities[i], counted[i]);
    if (c != 4) lanes[i % kLanes] += static_cast<double>(sims[i]) - means[c];
  }
}

void square_lanes_portable(const float* sims, const std::uint8_t* modalities,
                           const std::uint8_t* counted, std::size_t first, std::size_t n,
                           const std::array<double, 4>& means, double centre,
                           double lanes[kLanes]) {
  for (std::size_t i = first; i < n; ++i) {
    const std::uint8_t c = row_code(modalities[i], counted[i]);
    if (c == 4) continue;
    const double d = (static_cast<double>(sims[i]) - means[c]) - centre;
    lanes[i % kLanes] += d * d;
  }
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return yes;
}

// Eight rows' codes as two registers of four 64-bit lanes (rows 0-3, 4-7).
__attribute__((target("avx2"))) inline void codes8(const std::uint8_t* modalities,
                                                   const std::uint8_t* counted, __m256i& low,
                                                   __m256i& high) {
  __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(modalities));
  const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(counted));
  m = _mm_min_epu8(m, _mm_set1_epi8(3));
  m = _mm_blendv_epi8(m, _mm_set1_epi8(4), _mm_cmpeq_epi8(c, _mm_setzero_si128()));
  low = _mm256_cvtepu8_epi64(m);
  high = _mm256_cvtepu8_epi64(_mm_srli_si128(m, 4));
}

__attribute__((target("avx2"))) inline __m256d widen4(const float* p) {
  return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

// All ones where the row is counted.
__attribute__((target("avx2"))) inline __m256d counted_mask(__m256i codes) {
  return _mm256_castsi256_pd(_mm256_xor_si256(_mm256_cmpeq_epi64(codes, _mm256_set1_epi64x(4)),
                                              _mm256_set1_epi64x(-1)));
}

__attribute__((target("avx2"))) inline __m256d mean_of(__m256i codes, const __m256d means[4]) {
  __m256d v = means[3];
  for (int m = 2; m >= 0; --m)
    v = _mm256_blendv_pd(v, means[m],
                         _mm256_castsi256_pd(_mm256_cmpeq_epi64(codes, _mm256_set1_epi64x(m))));
  return v;
}

// The vector forms add +0.0 where the portable ones skip a row: a lane
// starts at +0.0 and no sum of it turns into -0.0, so adding +0.0 leaves
// its bits as they are, and both forms give the same bits.
__attribute__((target("avx2"))) std::size_t modality_lanes_avx2(const float* sims,
                                                                const std::uint8_t* modalities,
                                                                const std::uint8_t* counted,
                                                                std::size_t n, LaneSums& out) {
  __m256d sums[4][2];
  __m256i counts[4][2];
  for (int m = 0; m < 4; ++m) {
    sums[m][0] = sums[m][1] = _mm256_setzero_pd();
    counts[m][0] = counts[m][1] = _mm256_setzero_si256();
  }
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __m256i low, high;
    codes8(modalities + i, counted + i, low, high);
    const __m256d x_low = widen4(sims + i), x_high = widen4(sims + i + 4);
    for (int m = 0; m < 4; ++m) {
      const __m256i code = _mm256_set1_epi64x(m);
      const __m256i in_low = _mm256_cmpeq_epi64(low, code), in_high = _mm256_cmpeq_epi64(high, code);
      sums[m][0] = _mm256_add_pd(sums[m][0], _mm256_and_pd(_mm256_castsi256_pd(in_low), x_low));
      sums[m][1] = _mm256_add_pd(sums[m][1], _mm256_and_pd(_mm256_castsi256_pd(in_high), x_high));
      counts[m][0] = _mm256_sub_epi64(counts[m][0], in_low);  // a match is -1
      counts[m][1] = _mm256_sub_epi64(counts[m][1], in_high);
    }
  }
  for (int m = 0; m < 4; ++m) {
    _mm256_storeu_pd(out.per_modality[m], sums[m][0]);
    _mm256_storeu_pd(out.per_modality[m] + 4, sums[m][1]);
    alignas(32) std::int64_t c[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), counts[m][0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(c + 4), counts[m][1]);
    for (std::int64_t k : c) out.counts[m] += static_cast<std::size_t>(k);
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t centred_lanes_avx2(
    const float* sims, const std::uint8_t* modalities, const std::uint8_t* counted, std::size_t n,
    const std::array<double, 4>& means, double lanes[kLanes]) {
  const __m256d m[4] = {_mm256_set1_pd(means[0]), _mm256_set1_pd(means[1]),
                        _mm256_set1_pd(means[2]), _mm256_set1_pd(means[3])};
  __m256d low_sum = _mm256_setzero_pd(), high_sum = low_sum;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __m256i low, high;
    codes8(modalities + i, counted + i, low, high);
    const __m256d c_low = _mm256_sub_pd(widen4(sims + i), mean_of(low, m));
    const __m256d c_high = _mm256_sub_pd(widen4(sims + i + 4), mean_of(high, m));
    low_sum = _mm256_add_pd(low_sum, _mm256_and_pd(counted_mask(low), c_low));
    high_sum = _mm256_add_pd(high_sum, _mm256_and_pd(counted_mask(high), c_high));
  }
  _mm256_storeu_pd(lanes, low_sum);
  _mm256_storeu_pd(lanes + 4, high_sum);
  return i;
}

__attribute__((target("avx2"))) std::size_t square_lanes_avx2(
    const float* sims, const std::uint8_t* modalities, const std::uint8_t* counted, std::size_t n,
    const std::array<double, 4>& means, double centre, double lanes[kLanes]) {
  const __m256d m[4] = {_mm256_set1_pd(means[0]), _mm256_set1_pd(means[1]),
                        _mm256_set1_pd(means[2]), _mm256_set1_pd(means[3])};
  const __m256d mid = _mm256_set1_pd(centre);
  __m256d low_sum = _mm256_setzero_pd(), high_sum = low_sum;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __m256i low, high;
    codes8(modalities + i, counted + i, low, high);
    const __m256d d_low = _mm256_sub_pd(_mm256_sub_pd(widen4(sims + i), mean_of(low, m)), mid);
    const __m256d d_high =
        _mm256_sub_pd(_mm256_sub_pd(widen4(sims + i + 4), mean_of(high, m)), mid);
    low_sum = _mm256_add_pd(low_sum, _mm256_and_pd(counted_mask(low), _mm256_mul_pd(d_low, d_low)));
    high_sum =
        _mm256_add_pd(high_sum, _mm256_and_pd(counted_mask(high), _mm256_mul_pd(d_high, d_high)));
  }
  _mm256_storeu_pd(lanes, low_sum);
  _mm256_storeu_pd(lanes + 4, high_sum);
  return i;
}

// Rows per block of the calibration's sums (a multiple of the lanes).
constexpr std::size_t kCalibrationBlockRows = std::size_t{1} << 15;

// The three passes of the calibration, each over one block of rows.
struct CalibrationPass {
  const float* x;
  const std::uint8_t* mods;
  const std::uint8_t* flags;
  std::size_t n;
  bool fast;

  std::pair<std::size_t, std::size_t> block(std::size_t b) const {
    const std::size_t first = b * kCalibrationBlockRows;
    return {first, std::min(n, first + kCalibrationBlockRows)};
  }
  void modalities(std::size_t b, LaneSums& lanes) const {
    const auto [first, end] = block(b);
    const std::size_t done =
        fast ? modality_lanes_avx2(x + first, mods + first, flags + first, end - first, lanes) : 0;
    modality_lanes_portable(x, mods, flags, first + done, end, lanes);
  }
  double centred(std::size_t b, const std::array<double, 4>& means) const {
    const auto [first, end] = block(b);
    double lanes[kLanes] = {};
    const std::size_t done =
        fast ? centred_lanes_avx2(x + first, mods + first, flags + first, end - first, means, lanes)
             : 0;
    centred_lanes_portable(x, mods, flags, first + done, end, means, lanes);
    return combine_lanes(lanes);
  }
  double squares(std::size_t b, const std::array<double, 4>& means, double centre) const {
    const auto [first, end] = block(b);
    double lanes[kLanes] = {};
    const std::size_t done = fast ? square_lanes_avx2(x + first, mods + first, flags + first,
                                                      end - first, means, centre, lanes)
                                  : 0;
    square_lanes_portable(x, mods, flags, first + done, end, means, centre, lanes);
    return combine_lanes(lanes);
  }
};

}  // namespace

ScoreCalibration calibrate(std::span<const float> similarities,
                           std::span<const std::uint8_t> modalities,
                           std::span<const std::uint8_t> counted, ScanKernel kernel, Pool* pool) {
  const std::size_t n = similarities.size();
  const CalibrationPass pass{similarities.data(), modalities.data(), counted.data(), n,
                             kernel == ScanKernel::automatic && has_avx2()};
  const std::size_t blocks = (n + kCalibrationBlockRows - 1) / kCalibrationBlockRows;
  auto each_block = [&](auto&& task) {
    if (pool != nullptr)
      pool->for_each(blocks, task);
    else
      for (std::size_t b = 0; b < blocks; ++b) task(b);
  };

  std::vector<LaneSums> per_block(blocks);
  each_block([&](std::size_t b) { pass.modalities(b, per_block[b]); });
  std::array<double, 4> sums{};
  std::array<std::size_t, 4> counts{};
  for (const LaneSums& lanes : per_block)
    for (std::size_t m = 0; m < 4; ++m) {
      sums[m] += combine_lanes(lanes.per_modality[m]);
      counts[m] += lanes.counts[m];
    }
  const std::size_t total = counts[0] + counts[1] + counts[2] + counts[3];
  const double all = ((sums[0] + sums[1]) + sums[2]) + sums[3];
  const double global_mean = n == 0 ? 0.0 : all / static_cast<double>(total > 0 ? total : 1);

  ScoreCalibration cal;
  cal.means = modality_means(sums, counts, global_mean);
  const double divisor = static_cast<double>(total > 0 ? total : 1);
  std::vector<double> block_sums(blocks);
  each_block([&](std::size_t b) { block_sums[b] = pass.centred(b, cal.means); });
  double centred = 0.0;
  for (double v : block_sums) centred += v;
  cal.centre = centred / divisor;
  each_block([&](std::size_t b) { block_sums[b] = pass.squares(b, cal.means, cal.centre); });
  double squares = 0.0;
  for (double v : block_sums) squares += v;
  const double s = std::sqrt(squares / divisor);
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
