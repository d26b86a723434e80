/*
 * Checks the map of a collection at two levels. Whole maps are built from stored files to test
 * which files get points, their order, and that links don't repeat. The helpers for main
 * directions, neighbours and sorting are called directly on hand-made vectors, where the right
 * answer can be worked out. Ids grow as files are added, so several checks use id order in place
 * of row order.
 */
#include "core/analyses/collection_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "core/analyses/vectors.h"
#include "core/analyses/sort_scored.h"
#include "tests/core/analyses/analyses_fixture.h"

namespace quenzo::testing {
namespace {

using Scored = std::vector<std::pair<std::int64_t, float>>;

TEST(SortScoredTest, HighestFirstStableByTotalOrder) {
  // Ids 1 and 4 tie and keep their input order. Under plain float comparison -0.0 equals 0.0,
  // which would leave id 2 ahead of id 5; the total order puts 0.0 first.
  Scored s{{1, 0.5f}, {2, -0.0f}, {3, 0.9f}, {4, 0.5f}, {5, 0.0f}, {6, -1.0f}};
  sort_scored_desc(s);
  EXPECT_EQ(s, (Scored{{3, 0.9f}, {1, 0.5f}, {4, 0.5f}, {5, 0.0f}, {2, -0.0f}, {6, -1.0f}}));
  EXPECT_LT(float_total_key(-2.0f), float_total_key(-1.0f));
  EXPECT_LT(float_total_key(-0.0f), float_total_key(0.0f));
}

class MapTest : public AnalysesTest {
 protected:
  CollectionMap run(SearchContext& ctx, std::size_t limit = 4000) {
    // A failed build is reported and turned into an empty map, so later checks fail plainly
    // instead of reading an error result.
    Result<CollectionMap> m = build_map(ctx, limit);
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().text());
    return m.ok() ? *m : CollectionMap{};
  }
  // n pictures (prefix + i + ".jpg") in clusters about the first axes, the
  // i-th about axis i % clusters, spread as near_axis spreads them; their ids.
  std::vector<std::int64_t> add_clustered(const std::string& prefix, std::uint32_t n,
                                          std::uint32_t clusters, float spread) {
    std::vector<std::int64_t> ids;
    for (std::uint32_t i = 0; i < n; ++i)
      ids.push_back(add_one(prefix + std::to_string(i) + ".jpg", FileKind::image,
                            near_axis(i % clusters, i, spread)));
    return ids;
  }
};

TEST_F(MapTest, FewerThanThreeFilesGiveNothing) {
  // Two rows of one file count once. With b.jpg that makes two files, though there are three rows,
  // and the late file doesn't make up the third.
  add_indexed("/r/a.jpg", FileKind::image,
              {vector_segment(SegmentKind::image, Modality::image, axis(0)),
               vector_segment(SegmentKind::image, Modality::image, axis(1))});
  add_one("/r/b.jpg", FileKind::image, axis(2));
  add_one("/r/late.jpg", FileKind::image, axis(3), 1.0, Modality::image, true);
  auto ctx = context(nullptr, false);
  CollectionMap m = run(*ctx);
  EXPECT_TRUE(m.points.empty());
  EXPECT_TRUE(m.links.empty());
  EXPECT_TRUE(ctx->loaded());
}

TEST_F(MapTest, PointsInRowOrderAndLimitTakesTheFirstFiles) {
  const std::vector<std::int64_t> ids = add_clustered("/r/p", 12, 3, 0.1f);
  auto ctx = context();
  CollectionMap m = run(*ctx);
  ASSERT_EQ(m.points.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(m.points[i].file, ids[i]);
  // Three clusters spread over the plane: points differ.
  EXPECT_NE(m.points[0].x, m.points[1].x);
  CollectionMap three = run(*ctx, 3);
  ASSERT_EQ(three.points.size(), 3u);
  EXPECT_EQ(three.points[2].file, ids[2]);
  // With ids growing by row, this shows that no link reaches a file past the limit.
  for (const MapLink& l : three.links) EXPECT_LE(l.to, ids[2]);
  // A second run over the same context must not be swayed by anything the earlier runs left in it.
  const CollectionMap again = run(*ctx);
  ASSERT_EQ(again.links.size(), m.links.size());
  for (std::size_t i = 0; i < m.links.size(); ++i) {
    EXPECT_EQ(again.links[i].from, m.links[i].from);
    EXPECT_EQ(again.links[i].weight, m.links[i].weight);
  }
}

TEST_F(MapTest, ComponentsAreUnitAndTheFirstFollowsTheMainSpread) {
  std::vector<std::vector<float>> vecs;
  for (int i = 0; i < 10; ++i) {
    std::vector<float> v(kVectorDims, 0.0f);
    // Values run from -5 to 4, a variance of 8.25, against 0.0025 along axis 6, so the main
    // direction is all but axis 5.
    v[5] = static_cast<float>(i - 5);  // wide along axis 5
    v[6] = static_cast<float>(i % 2) * 0.1f;
    vecs.push_back(v);
  }
  Pool pool(2);
  const std::vector<float> c1 = principal_component(pool, vecs);
  // Given the first component, the second must come out at right angles to it; otherwise both map
  // axes would show the same spread.
  const std::vector<float> c2 = principal_component(pool, vecs, &c1);
  EXPECT_NEAR(vector_length(c1), 1.0f, 1e-5f);
  // A direction and its opposite describe the same spread, so either sign passes.
  EXPECT_NEAR(std::fabs(c1[5]), 1.0f, 1e-4f);
  EXPECT_NEAR(dot_f32(c1, c2), 0.0f, 1e-5f);
}

TEST_F(MapTest, NeighbourRulesAndLinksOnce) {
  // Hand-made centred vectors: cosines of row 0 with rows 1..3 are 0.5, 0.2
  // and 0.1; row 4 meets nobody at 0.04 or more.
  auto unit = [](std::initializer_list<std::pair<std::size_t, float>> parts) {
    std::vector<float> v(kVectorDims, 0.0f);
    for (auto [k, x] : parts) v[k] = x;
    return v;
  };
  // Each second part fills its vector up to length 1, as in 0.25 + 0.75 = 1, so the dot product
  // with row 0 is the cosine itself.
  const float s5 = std::sqrt(1 - 0.25f), s2 = std::sqrt(1 - 0.04f), s1 = std::sqrt(1 - 0.01f);
  std::vector<std::vector<float>> vecs{
      unit({{0, 1.0f}}), unit({{0, 0.5f}, {1, s5}}), unit({{0, 0.2f}, {2, s2}}),
      unit({{0, 0.1f}, {3, s1}}), unit({{9, 1.0f}})};
  std::vector<float> norms;
  // The floor keeps a zero vector from giving a norm of 0 to divide by.
  for (const auto& v : vecs) norms.push_back(std::max(vector_length(v), 1e-12f));
  EXPECT_EQ(map_neighbours(vecs, norms, 0).size(), 2u);  // 0.5 and 0.2 kept, 0.1 not
  EXPECT_EQ(map_neighbours(vecs, norms, 0)[0].first, 1);
  // The 0.15 limit applies from the second neighbour on, so a row with one weak match still gets
  // it.
  const Scored only = map_neighbours(vecs, norms, 3);   // best is 0.1: kept alone
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].first, 0);
  EXPECT_TRUE(map_neighbours(vecs, norms, 4).empty());
  EXPECT_TRUE(map_neighbour_candidates(vecs, norms, 4).empty());
}

// The bounded top three equals a full stable sort of the candidates.
TEST_F(MapTest, NeighboursMatchTheSortedCandidates) {
  std::vector<std::vector<float>> vecs;
  for (std::uint32_t i = 0; i < 120; ++i) {
    std::vector<float> v = near_axis(i % 4, i, 0.3f);
    // The copies chain back to row 0, so rows 0, 10, ... 110 are twelve equal vectors. That is far
    // more ties than the three places, and the choice among them must follow candidate order.
    if (i % 10 == 0 && i > 0) v = vecs[i - 10];  // exact ties
    vecs.push_back(v);
  }
  std::vector<float> norms;
  for (const auto& v : vecs) norms.push_back(std::max(vector_length(v), 1e-12f));
  for (std::size_t r = 0; r < vecs.size(); ++r) {
    Scored c = map_neighbour_candidates(vecs, norms, r);
    // Both branches put the highest first and leave ties in candidate order.
    if (c.size() <= 20) {
      sort_scored_desc(c);
    } else {
      std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) {
        return float_total_key(a.second) > float_total_key(b.second);
      });
    }
    Scored expected;
    // The list is sorted, so the first score under 0.15 after the best one ends the search: 0.5,
    // 0.2, 0.1 gives two neighbours.
    for (std::size_t j = 0; j < c.size() && j < 3; ++j)
      if (j == 0 || c[j].second >= 0.15f) expected.push_back(c[j]);
      else break;
    EXPECT_EQ(map_neighbours(vecs, norms, r), expected) << "row " << r;
  }
}

TEST_F(MapTest, LinksJoinEachPairOnceEarlierRowFirst) {
  add_clustered("/r/q", 30, 5, 0.05f);
  auto ctx = context();
  const CollectionMap m = run(*ctx);
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const MapLink& l : m.links) {
    EXPECT_LT(l.from, l.to);  // ids grow with rows here
    // Two files may each pick the other as neighbour; insert reports false if that gave the same
    // link twice.
    EXPECT_TRUE(pairs.insert({l.from, l.to}).second);
  }
  EXPECT_FALSE(m.links.empty());
}

TEST_F(MapTest, SameAtEveryPoolSize) {
  for (std::uint32_t i = 0; i < 400; ++i)
    add_one("/r/m" + std::to_string(i), i % 3 ? FileKind::image : FileKind::doc,
            near_axis(i % 11, i, 0.2f), 1.0, i % 3 ? Modality::image : Modality::text);
  expect_same_at_pool_sizes([&](SearchContext& ctx) {
    CollectionMap m = run(ctx);
    // Points and links share one tuple type so that a single comparison covers both, order
    // included.
    std::vector<std::tuple<std::int64_t, float, float>> out;
    for (const MapPoint& p : m.points) out.emplace_back(p.file, p.x, p.y);
    // Packs both ids into one number, 12 and 34 giving 1200034, which stays unambiguous while ids
    // are below 100000.
    for (const MapLink& l : m.links) out.emplace_back(l.from * 100000 + l.to, l.weight, 0.0f);
    return out;
  });
}

}  // namespace
}  // namespace quenzo::testing
