#include "core/search/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/store/segments.h"

namespace quenzo::testing {
namespace {

std::vector<std::uint16_t> halves_of(const std::vector<float>& values) {
  const std::vector<std::uint8_t> bytes = half_vector(values);
  std::vector<std::uint16_t> h(values.size());
  std::memcpy(h.data(), bytes.data(), bytes.size());
  return h;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(DotF32, UsesWholeGroupsOfEightOnly) {
  std::vector<float> a(12, 1.0f), b(12, 2.0f);
  EXPECT_EQ(dot_f32(a, b), 16.0f);  // positions 8..11 are ignored
  EXPECT_EQ(dot_f32(std::vector<float>(7, 1.0f), std::vector<float>(7, 1.0f)), 0.0f);
  EXPECT_EQ(dot_f32(std::vector<float>(16, 1.0f), std::vector<float>(9, 1.0f)), 8.0f);
  EXPECT_EQ(dot_f32({}, {}), 0.0f);
}

TEST(DotF32, LanesFirstThenTheFixedCombination) {
  // Lane 0 cancels 1e8 against -1e8 before lane 1 adds its 1; a running sum
  // in position order would lose the 1 inside 1e8 and give 0.
  std::vector<float> a(16, 0.0f), ones(16, 1.0f);
  a[0] = 1e8f;
  a[8] = -1e8f;
  a[1] = 1.0f;
  EXPECT_EQ(dot_f32(a, ones), 1.0f);
}

// q[0] × 1 then q[8] × r[8] in lane 0: the rounded product cancels exactly;
// a fused multiply-add would keep 2^-24.
std::pair<std::vector<float>, std::vector<float>> contraction_probe() {
  std::vector<float> q(kVectorDims, 0.0f), r(kVectorDims, 0.0f);
  const float p = 1.0f + std::ldexp(1.0f, -10);  // exact as a half float
  const float s = 1.0f + std::ldexp(1.0f, -14);
  q[0] = -(1.0f + std::ldexp(1.0f, -10) + std::ldexp(1.0f, -14));
  r[0] = 1.0f;
  q[8] = s;
  r[8] = p;
  return {q, r};
}

TEST(DotF32, MultipliesThenAddsWithoutFusing) {
  auto [q, r] = contraction_probe();
  EXPECT_EQ(dot_f32(q, r), 0.0f);
}

TEST(SimilarityScan, RowOrderAndBitsDoNotDependOnPoolOrKernel) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const std::size_t rows = 1000;
  std::vector<float> values(rows * kVectorDims + 100);  // a partial last row is ignored
  for (float& v : values) v = u(rng);
  values[5 * kVectorDims + 3] = std::numeric_limits<float>::infinity();
  const std::vector<std::uint16_t> matrix = halves_of(values);
  std::vector<float> query(kVectorDims);
  for (float& v : query) v = u(rng);

  std::vector<float> reference(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::uint8_t> bytes(kVectorDims * 2);
    std::memcpy(bytes.data(), matrix.data() + r * kVectorDims, bytes.size());
    reference[r] = dot_f32(vector_from_half(bytes), query);
  }
  for (int size : {1, 2, 3, 8}) {
    Pool pool(size);
    for (ScanKernel kernel : {ScanKernel::automatic, ScanKernel::portable}) {
      const std::vector<float> sims = similarity_scan(matrix, query, pool, kernel);
      ASSERT_EQ(sims.size(), rows);
      EXPECT_TRUE(same_bits(sims, reference)) << "pool " << size;
    }
  }
}

TEST(SimilarityScan, ContractionOffAndWrongQueryLength) {
  auto [q, r] = contraction_probe();
  std::vector<float> two_rows = r;
  two_rows.insert(two_rows.end(), r.begin(), r.end());
  const std::vector<std::uint16_t> matrix = halves_of(two_rows);
  Pool pool(2);
  for (ScanKernel kernel : {ScanKernel::automatic, ScanKernel::portable})
    EXPECT_EQ(similarity_scan(matrix, q, pool, kernel), (std::vector<float>{0.0f, 0.0f}));
  q.pop_back();
  EXPECT_EQ(similarity_scan(matrix, q, pool), (std::vector<float>{0.0f, 0.0f}));
  EXPECT_TRUE(similarity_scan({}, std::vector<float>(kVectorDims, 1.0f), pool).empty());
}

TEST(CalibrateScores, HandWorkedExample) {
  // Two counted text rows (fewer than 20: the global mean 0.5 serves).
  const std::vector<double> z = calibrate_scores(std::vector<float>{0.0f, 1.0f},
                                                 std::vector<std::uint8_t>{0, 0},
                                                 std::vector<std::uint8_t>{1, 1});
  EXPECT_EQ(z, (std::vector<double>{-1.0, 1.0}));
  EXPECT_TRUE(calibrate_scores({}, {}, {}).empty());
}

TEST(CalibrateScores, AModalityNeedsTwentyCountedRowsForItsOwnMean) {
  for (std::size_t images : {19u, 20u}) {
    std::vector<float> sims;
    std::vector<std::uint8_t> mods, counted;
    for (std::size_t i = 0; i < images; ++i) sims.push_back(0.75f), mods.push_back(1), counted.push_back(1);
    for (int i = 0; i < 30; ++i) sims.push_back(0.25f), mods.push_back(0), counted.push_back(1);
    // Rows written late (not counted) never move the statistics.
    for (int i = 0; i < 25; ++i) sims.push_back(9.0f), mods.push_back(1), counted.push_back(0);
    const ScoreCalibration cal = calibrate(sims, mods, counted);
    const double global = (images * 0.75 + 30 * 0.25) / double(images + 30);
    EXPECT_DOUBLE_EQ(cal.means[0], 0.25);  // 30 text rows: their own mean
    EXPECT_DOUBLE_EQ(cal.means[1], images >= 20 ? 0.75 : global) << images;
    EXPECT_DOUBLE_EQ(cal.means[2], global);
    // The late rows still get z-scores.
    const std::vector<double> z = calibrate_scores(sims, mods, counted);
    ASSERT_EQ(z.size(), sims.size());
    EXPECT_DOUBLE_EQ(z.back(), (9.0 - cal.means[1] - cal.centre) / cal.spread);
  }
}

TEST(CalibrateScores, EqualSimilaritiesGiveZeroAndTheSpreadFloor) {
  std::vector<float> sims(50, 0.4f);
  std::vector<std::uint8_t> mods(50, 7), counted(50, 1);  // unknown codes count as 3
  const ScoreCalibration cal = calibrate(sims, mods, counted);
  EXPECT_EQ(cal.spread, 0.02);
  for (double z : calibrate_scores(sims, mods, counted)) EXPECT_EQ(z, 0.0);
  // No counted rows at all: means from a divisor of 1, spread at its floor.
  std::vector<std::uint8_t> none(50, 0);
  const ScoreCalibration empty = calibrate(sims, mods, none);
  EXPECT_EQ(empty.means[3], 0.0);
  EXPECT_EQ(empty.spread, 0.02);
  // A spread that is not a number is raised to the floor too.
  std::vector<float> with_nan(50, 0.4f);
  with_nan[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(calibrate(with_nan, mods, counted).spread, 0.02);
}

TEST(CalibrateScores, EveryKernelAndPoolSizeGivesTheSameBits) {
  // Lengths around the eight lanes, every modality code (and one past 3),
  // rows left out of the counts, and a not-a-number among uncounted rows.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> similarity(-1.0f, 1.0f);
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 23u, 1003u, 32768u, 32775u, 100000u}) {
    std::vector<float> sims(n);
    std::vector<std::uint8_t> mods(n), counted(n);
    for (std::size_t i = 0; i < n; ++i) {
      sims[i] = similarity(rng);
      mods[i] = static_cast<std::uint8_t>(rng() % 6);
      counted[i] = rng() % 5 != 0;
    }
    if (n > 5) {
      sims[5] = std::numeric_limits<float>::quiet_NaN();
      counted[5] = 0;
    }
    const ScoreCalibration a = calibrate(sims, mods, counted, ScanKernel::automatic);
    for (int size : {1, 2, 8}) {
      Pool pool(size);
      for (ScanKernel kernel : {ScanKernel::automatic, ScanKernel::portable}) {
        const ScoreCalibration b = calibrate(sims, mods, counted, kernel, &pool);
        EXPECT_EQ(a.means, b.means) << n << " " << size;
        EXPECT_EQ(a.centre, b.centre) << n << " " << size;
        EXPECT_EQ(a.spread, b.spread) << n << " " << size;
      }
    }
    if (n > 100) {
      EXPECT_GT(a.spread, 0.1) << n;  // the uncounted NaN stayed out
      // The same statistics as one exact pass in row order, within rounding.
      long double sum[4] = {}, count[4] = {}, total = 0;
      auto code = [&](std::size_t i) { return std::min<int>(mods[i], 3); };
      for (std::size_t i = 0; i < n; ++i)
        if (counted[i]) {
          sum[code(i)] += sims[i];
          ++count[code(i)];
          ++total;
        }
      for (int m = 0; m < 4; ++m)
        EXPECT_NEAR(a.means[m], static_cast<double>(sum[m] / count[m]), 1e-12) << n << " " << m;
      long double spread = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (counted[i]) {
          const long double c = sims[i] - sum[code(i)] / count[code(i)];
          spread += c * c;
        }
      EXPECT_NEAR(a.spread, std::sqrt(static_cast<double>(spread / total)), 1e-12) << n;
    }
  }
}

TEST(ModalityMeans, OwnMeanFromTwentyRows) {
  const std::array<double, 4> means =
      modality_means({10.0, 4.0, 0.0, 1.0}, {20, 19, 0, 25}, 0.3);
  EXPECT_EQ(means, (std::array<double, 4>{0.5, 0.3, 0.3, 0.04}));
}

}  // namespace
}  // namespace quenzo::testing
