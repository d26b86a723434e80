/*
 * Builds small sets of files with known directions and times, groups them into albums and checks
 * who is in, in what order, and how many albums remain. Vectors near one axis should meet and
 * those near different axes should stay apart. Each test adds its files first and then makes a
 * context, which run() passes to the grouping. Since ids come back from the adding calls, the
 * expected members are just those lists.
 */
#include "core/analyses/albums.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analyses/vectors.h"
#include "tests/core/analyses/analyses_fixture.h"

namespace quenzo::testing {
namespace {

class AlbumsTest : public AnalysesTest {
 protected:
  AlbumGrouping run(SearchContext& ctx, float near = 0.34f, std::size_t min_size = 4,
                    std::size_t max_albums = 60) {
    // A failed grouping is reported here and becomes an empty one, so the error result is never
    // dereferenced and the calling test goes on.
    Result<AlbumGrouping> g = group_albums(ctx, near, min_size, max_albums);
    EXPECT_TRUE(g.ok()) << (g.ok() ? "" : g.error().text());
    return g.ok() ? *g : AlbumGrouping{};
  }
  std::vector<std::vector<std::int64_t>> members(const AlbumGrouping& g) {
    std::vector<std::vector<std::int64_t>> out;
    for (const Album& a : g.albums) out.push_back(a.members);
    return out;
  }
  // n pictures tight around axis a, with the given times.
  std::vector<std::int64_t> cluster(std::size_t a, std::size_t n, double t0 = 1000.0,
                                    FileKind kind = FileKind::image) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < n; ++i) {
      // The count runs on across calls, so a second cluster gets new paths and new noise rather
      // than repeating those of the first.
      const auto seed = static_cast<std::uint32_t>(++count);
      // Times rise by one second, so the returned ids are already in the oldest-first order
      // expected of an album.
      ids.push_back(add_one("/r/c" + std::to_string(seed - 1) + ".jpg", kind,
                            near_axis(a, seed, 0.005f), t0 + static_cast<double>(i)));
    }
    return ids;
  }
  int count = 0;
};

TEST_F(AlbumsTest, TooFewCandidatesGiveNothing) {
  // Three pictures are one short of the minimum of four. Any of the files below would fill the gap
  // if its kind, or its late row, were let in.
  cluster(0, 3);
  add_one("/r/s.png", FileKind::screenshot, axis(0));
  add_one("/r/d.pdf", FileKind::pdf, axis(0));
  add_one("/r/a.mp3", FileKind::audio, axis(0), 1.0, Modality::audio);
  add_one("/r/late.jpg", FileKind::image, axis(0), 1.0, Modality::image, true);
  auto ctx = context(nullptr, false);
  AlbumGrouping g = run(*ctx);
  EXPECT_TRUE(g.albums.empty());
  EXPECT_TRUE(g.mean.empty());
  // Even a run that finds nothing must have loaded the context.
  EXPECT_TRUE(ctx->loaded());
}

TEST_F(AlbumsTest, PicturesAndVideosGroupAndMeanCoversAll) {
  std::vector<std::int64_t> pics = cluster(0, 3, 2000.0);
  std::vector<std::int64_t> vids = cluster(0, 2, 1000.0, FileKind::video);
  const std::int64_t loner = add_one("/r/x.jpg", FileKind::image, axis(300), 5.0);
  add_one("/r/s.png", FileKind::screenshot, near_axis(0, 99, 0.05f));
  auto ctx = context();
  AlbumGrouping g = run(*ctx);
  ASSERT_EQ(g.albums.size(), 1u);
  // Oldest first: the videos were given the earlier times.
  EXPECT_EQ(g.albums[0].members,
            (std::vector<std::int64_t>{vids[0], vids[1], pics[0], pics[1], pics[2]}));
  EXPECT_NEAR(vector_length(g.albums[0].vector), 1.0f, 1e-5f);
  ASSERT_EQ(g.mean.size(), kVectorDims);
  // Six candidates, the loner included: divide then add, in candidate order.
  std::vector<float> expected(kVectorDims, 0.0f);
  const VectorIndex& v = ctx->vectors();
  for (std::size_t r = 0; r < v.rows(); ++r) {
    const FileKind kind = ctx->files().find(v.file_ids[r])->kind;
    // The screenshot lies near the same axis but is no candidate, which leaves 3 pictures + 2
    // videos + 1 loner = 6.
    if (kind != FileKind::image && kind != FileKind::video) continue;
    const std::vector<float> plain = ctx->row_vector(r);
    for (std::size_t k = 0; k < kVectorDims; ++k) expected[k] += plain[k] / 6.0f;
  }
  // Compared exactly: float sums depend on the order of steps, so adding first and dividing once
  // could differ in the last bits.
  EXPECT_EQ(g.mean, expected);
  // The loner is in no album yet still adds about 1/6 = 0.17 along its own axis.
  EXPECT_GT(g.mean[300], 0.1f);
  (void)loner;
}

TEST_F(AlbumsTest, SmallClustersDropAndEqualSizesGoByOldestId) {
  // Added first but with the later times, so the expected order shows that ids, not times, settle
  // equal sizes.
  std::vector<std::int64_t> first = cluster(10, 6, 5000.0);
  std::vector<std::int64_t> second = cluster(20, 6, 100.0);
  cluster(30, 3);
  auto ctx = context();
  AlbumGrouping g = run(*ctx);
  EXPECT_EQ(members(g), (std::vector<std::vector<std::int64_t>>{first, second}));
}

TEST_F(AlbumsTest, EqualTimesKeepCandidateOrder) {
  // All five share the time 42.0, so a sort by time must be stable to return them as added.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(add_one("/r/e" + std::to_string(i) + ".jpg", FileKind::image,
                          near_axis(3, static_cast<std::uint32_t>(i), 0.005f), 42.0));
  add_one("/r/other.jpg", FileKind::image, axis(9));  // gives the centring a second direction
  auto ctx = context();
  EXPECT_EQ(members(run(*ctx)), (std::vector<std::vector<std::int64_t>>{ids}));
}

TEST_F(AlbumsTest, NearIsInclusive) {
  // Two axes plus noise-free mixes; centring removes their shared mean, so
  // compute the working dots from the same vectors the grouping uses.
  for (int i = 0; i < 4; ++i) add_one("/r/a" + std::to_string(i) + ".jpg", FileKind::image, axis(0));
  for (int i = 0; i < 4; ++i) add_one("/r/b" + std::to_string(i) + ".jpg", FileKind::image, axis(1));
  auto ctx = context();
  // The working vectors are +-(e0 - e1)/sqrt2: the two groups have dot -1.
  EXPECT_EQ(run(*ctx, 1.0f).albums.size(), 2u);
  // The dot of -1 between the groups now just reaches the limit, so all eight files join.
  EXPECT_EQ(run(*ctx, -1.0f).albums.size(), 1u);
}

TEST_F(AlbumsTest, MaxAlbumsKeepsTheLargest) {
  // Sizes run 4, 5, 6, 4, 5, 6, 4, 5. Sorted by size, the first five are 6, 6, 5, 5, 5, so the cut
  // falls between the fives and the fours.
  for (std::size_t c = 0; c < 8; ++c) cluster(c * 3, 4 + c % 3);
  auto ctx = context();
  AlbumGrouping all = run(*ctx);
  ASSERT_EQ(all.albums.size(), 8u);
  AlbumGrouping cut = run(*ctx, 0.34f, 4, 5);
  ASSERT_EQ(cut.albums.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(cut.albums[i].members, all.albums[i].members);
  EXPECT_EQ(cut.albums[0].members.size(), 6u);
  EXPECT_EQ(cut.albums[4].members.size(), 5u);
}

TEST_F(AlbumsTest, SameAtEveryPoolSize) {
  for (std::uint32_t i = 0; i < 600; ++i)
    add_one("/r/n" + std::to_string(i) + ".jpg", i % 5 ? FileKind::image : FileKind::video,
            near_axis(i % 70, i, i % 2 ? 0.05f : 0.12f), static_cast<double>(i % 17));
  expect_same_at_pool_sizes([&](SearchContext& ctx) {
    AlbumGrouping g = run(ctx);
    // Without this, runs that found no album could agree with each other and prove little.
    EXPECT_FALSE(g.albums.empty());
    std::vector<std::vector<float>> out{g.mean};
    for (const Album& a : g.albums) {
      out.push_back(a.vector);
      // Ids become floats so that one type holds everything; whole numbers stay exact up to 2^24.
      out.emplace_back(a.members.begin(), a.members.end());
    }
    return out;
  });
}

}  // namespace
}  // namespace quenzo::testing
