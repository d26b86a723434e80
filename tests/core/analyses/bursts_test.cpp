/*
 * Places photos on a time line with chosen directions and checks how they split into runs of
 * near-alike shots. A run goes on while the next photo is within 20 seconds and has a dot product
 * of at least 0.86 with the one before, and a photo left alone is dropped. The photo() helper
 * returns ids, so the expected bursts are written as lists of them in time order.
 */
#include "core/analyses/bursts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/analyses/analyses_fixture.h"

namespace quenzo::testing {
namespace {

using Bursts = std::vector<std::vector<std::int64_t>>;

class BurstsTest : public AnalysesTest {
 protected:
  Bursts run(SearchContext& ctx, std::size_t max_bursts = 60) {
    Result<Bursts> b = find_bursts(ctx, 20.0, 0.86f, max_bursts);
    EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error().text());
    return b.ok() ? *b : Bursts{};
  }
  // A photo with dot product about cos(angle) to axis a.
  std::int64_t photo(double time, std::size_t a = 0, double angle = 0.0) {
    return add_one("/r/p" + std::to_string(count++) + ".jpg", FileKind::image,
                   tilted(a, a + 1, angle), time);
  }
  int count = 0;
};

TEST_F(BurstsTest, GapIsInclusiveAndStepsNotSpanCount) {
  // Both limits are tried from inside: the gap is exactly 20 seconds and the dot product is 0.9,
  // above 0.86.
  const std::int64_t a = photo(100.0), b = photo(120.0, 0, std::acos(0.9));
  photo(500.0);
  photo(520.5);  // 20.5 seconds later: no burst
  std::vector<std::int64_t> four;
  // The four span 30 seconds, but each step is 10, so they stay together.
  for (double t : {1000.0, 1010.0, 1020.0, 1030.0}) four.push_back(photo(t, 5));
  auto ctx = context(nullptr, false);
  EXPECT_EQ(run(*ctx), (Bursts{four, {a, b}}));
}

TEST_F(BurstsTest, BreakingPhotoStartsTheNextRun) {
  const std::int64_t a = photo(0.0, 0), b = photo(5.0, 0);
  // Only 5 seconds after b, so it is the direction alone that breaks the run.
  const std::int64_t c = photo(10.0, 10), d = photo(15.0, 10);  // too different from b
  const std::int64_t lone = photo(30.0, 20);
  (void)lone;
  auto ctx = context();
  EXPECT_EQ(run(*ctx), (Bursts{{a, b}, {c, d}}));
}

TEST_F(BurstsTest, OnlyImagesByTheirFirstImageRow) {
  const std::int64_t a = photo(0.0);
  add_one("/r/s.png", FileKind::screenshot, axis(0), 1.0);
  add_one("/r/t.jpg", FileKind::image, axis(0), 2.0, Modality::text);
  // Several image rows: the first (far from axis 0) speaks for the file.
  add_indexed("/r/m.jpg", FileKind::image,
              {vector_segment(SegmentKind::image, Modality::image, axis(40)),
               vector_segment(SegmentKind::image, Modality::image, axis(0))},
              3.0);
  auto ctx = context();
  EXPECT_EQ(run(*ctx), Bursts{});
  // Same direction as a and 4 seconds later: the two would form a burst if m were skipped or
  // judged by its second row.
  const std::int64_t b = photo(4.0);
  auto again = context();
  EXPECT_EQ(run(*again), Bursts{});  // m at 3.0 breaks a from b
  (void)a;
  (void)b;
}

TEST_F(BurstsTest, EqualTimesKeepRowOrder) {
  const std::int64_t a = photo(50.0), b = photo(50.0), c = photo(50.0);
  auto ctx = context();
  EXPECT_EQ(run(*ctx), (Bursts{{a, b, c}}));
}

TEST_F(BurstsTest, LargestFirstEqualSizesInTimeOrderThenCut) {
  Bursts expected;
  for (int i = 0; i < 70; ++i) {
    const double t = 1000.0 * i;
    // Directions repeat after 50 bursts, but the 1000 seconds between bursts keep them apart.
    const std::size_t a = static_cast<std::size_t>(i % 50) * 2;
    std::vector<std::int64_t> burst{photo(t, a), photo(t + 1.0, a)};
    if (i == 40) burst.push_back(photo(t + 2.0, a));
    expected.push_back(burst);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& x, const auto& y) { return x.size() > y.size(); });
  // Burst 40, the only one of three photos, leads; then come 0 to 39 and 41 to 59, and the last
  // ten are cut.
  expected.resize(60);
  auto ctx = context();
  const Bursts got = run(*ctx);
  EXPECT_EQ(got.size(), 60u);
  EXPECT_EQ(got, expected);
}

TEST_F(BurstsTest, SameAtEveryPoolSize) {
  // Every five photos share an axis and lie 7 seconds apart. Their angles differ by at most 0.2,
  // and cos(0.2) = 0.98, so this makes twelve runs of five.
  for (int i = 0; i < 60; ++i) photo(i * 7.0, static_cast<std::size_t>(i / 5) * 2, 0.1 * (i % 3));
  expect_same_at_pool_sizes([&](SearchContext& ctx) { return run(ctx); });
}

}  // namespace
}  // namespace quenzo::testing
