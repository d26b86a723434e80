/*
 * Checks the walk that starts at one file and goes on to similar ones, step by step. The start is
 * the first step, with nearness 1, and each later step carries the blended similarity it was
 * reached with. The tests lay files out on chosen axes so that the expected next file can be
 * worked out by hand: near copies are passed over, a kind not yet seen wins a tie, and the walk
 * ends early when nothing is similar enough.
 */
#include "core/analyses/thread_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analyses/vectors.h"
#include "tests/core/analyses/analyses_fixture.h"

namespace quenzo::testing {
namespace {

class ThreadTest : public AnalysesTest {
 protected:
  // The number of steps does not include the start, so the default of 9 gives at most 10 entries.
  std::vector<ThreadStep> run(SearchContext& ctx, std::int64_t file, std::size_t steps = 9) {
    Result<std::vector<ThreadStep>> t = follow_thread(ctx, file, steps);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().text());
    return t.ok() ? *t : std::vector<ThreadStep>{};
  }
  std::vector<std::int64_t> files_of(const std::vector<ThreadStep>& t) {
    std::vector<std::int64_t> out;
    for (const ThreadStep& s : t) out.push_back(s.file);
    return out;
  }
  // Far-away files on their own axes, so centring leaves the test vectors
  // close to what they were given.
  void background(std::size_t n) {
    // With 40 files this fills axes 400 to 439, well clear of the low axes the tests use. The
    // highest axis must stay below kVectorDims.
    for (std::size_t i = 0; i < n; ++i)
      add_one("/r/bg" + std::to_string(i) + ".docx", FileKind::doc, axis(400 + i), 1.0,
              Modality::image);
  }
};

TEST_F(ThreadTest, StartWithoutCountedRowGivesNothing) {
  const std::int64_t late = add_one("/r/l.jpg", FileKind::image, axis(0), 1.0, Modality::image, true);
  const std::int64_t bare = add_file("/r/none.jpg");
  add_one("/r/a.jpg", FileKind::image, axis(0));
  auto ctx = context(nullptr, false);
  // A start that cannot be used is an empty walk, not an error: run would report an error as a
  // failure. The three cases are a file whose row does not count, a file with no row and an id
  // that no file has.
  EXPECT_TRUE(run(*ctx, late).empty());
  EXPECT_TRUE(run(*ctx, bare).empty());
  EXPECT_TRUE(run(*ctx, 987654).empty());
  EXPECT_TRUE(ctx->loaded());
}

TEST_F(ThreadTest, WalksAChainSkippingNearCopies) {
  background(40);
  // A chain of images along axes 0 -> 1 -> 2 ..., each about 0.7 from the last.
  std::vector<std::int64_t> chain;
  for (std::size_t i = 0; i < 6; ++i) {
    // Each vector has length 1, since 0.64 + 0.36 = 1. Neighbours share one axis, which gives a
    // dot of 0.6 * 0.8 = 0.48 before centring, and files two apart share none, so the next link is
    // the nearest new file.
    std::vector<float> v(kVectorDims, 0.0f);
    v[i] = 0.8f;
    v[i + 1] = 0.6f;
    chain.push_back(add_one("/r/c" + std::to_string(i) + ".jpg", FileKind::image, v));
  }
  // Has exactly the vector of chain[0], so it is the most similar file of all and would be the
  // first step if near copies were not skipped.
  const std::int64_t copy = add_one("/r/copy.jpg", FileKind::image, [] {
    std::vector<float> v(kVectorDims, 0.0f);
    v[0] = 0.8f;
    v[1] = 0.6f;
    return v;
  }());
  auto ctx = context();
  const std::vector<ThreadStep> t = run(*ctx, chain[0]);
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0].file, chain[0]);
  EXPECT_EQ(t[0].nearness, 1.0f);
  EXPECT_EQ(t[1].file, chain[1]);
  for (const ThreadStep& s : t) EXPECT_NE(s.file, copy);
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i].nearness, 0.08f);
  EXPECT_LE(t.size(), 10u);
  // One step after the start makes two entries.
  EXPECT_EQ(run(*ctx, chain[0], 1).size(), 2u);
}

TEST_F(ThreadTest, KindBonusPrefersUnseenKindButNearnessHasNoBonus) {
  background(40);
  const std::int64_t start = add_one("/r/s.jpg", FileKind::image, axis(0));
  // Two files equally near the start, a picture first in candidate order.
  const std::int64_t pic = add_one("/r/p.jpg", FileKind::image, tilted(0, 1, 1.0));
  // Both files are turned by the same angle from the start, towards different axes, so they tie on
  // similarity. Order alone would pick the picture; only the bonus for a new kind puts the PDF
  // ahead.
  const std::int64_t pdf = add_one("/r/p.pdf", FileKind::pdf, tilted(0, 2, 1.0));
  auto ctx = context();
  const std::vector<ThreadStep> t = run(*ctx, start, 1);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].file, pdf);

  // The reported nearness is the blended similarity of the working vectors.
  const VectorIndex& v = ctx->vectors();
  // Taking every row in order makes a row's number in the index also its place in the working
  // vectors, which row_of depends on.
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < v.rows(); ++r) rows.push_back(r);
  const auto work = working_vectors(*ctx, rows);
  auto row_of = [&](std::int64_t f) {
    return static_cast<std::size_t>(std::find(v.file_ids.begin(), v.file_ids.end(), f) -
                                    v.file_ids.begin());
  };
  const float d = dot_f32(work[row_of(start)], work[row_of(pdf)]);
  // Only the start has been visited, so both halves of the blend are the same dot product. The
  // exact match shows that the bonus steers the choice but is not added to the reported value.
  EXPECT_EQ(t[1].nearness, 0.5f * d + 0.5f * d);
  (void)pic;
}

TEST_F(ThreadTest, StopsWhenBlendedSimilarityIsTooLow) {
  background(40);
  const std::int64_t start = add_one("/r/s.jpg", FileKind::image, axis(0));
  // Axis 7 has nothing in common with axis 0. The background files are of an unseen kind too, so
  // the bonus for a new kind must not carry the walk on.
  add_one("/r/far.jpg", FileKind::image, axis(7));
  auto ctx = context();
  EXPECT_EQ(files_of(run(*ctx, start)), (std::vector<std::int64_t>{start}));
}

TEST_F(ThreadTest, SameAtEveryPoolSize) {
  const FileKind kinds[] = {FileKind::image, FileKind::screenshot, FileKind::pdf,
                            FileKind::doc,   FileKind::audio,      FileKind::video};
  std::int64_t first = 0;
  // The 25 axes get 60 files each, and as 25 and 6 share no factor, every axis has files of all
  // six kinds to choose between.
  for (std::uint32_t i = 0; i < 1500; ++i) {
    const std::int64_t id =
        add_one("/r/n" + std::to_string(i), kinds[i % 6], near_axis(i % 25, i, 0.08f), 1.0,
                i % 4 == 0 ? Modality::text : Modality::image);
    if (i == 0) first = id;
  }
  expect_same_at_pool_sizes([&](SearchContext& ctx) {
    std::vector<ThreadStep> t = run(ctx, first);
    // A full walk of the start and nine steps, so the comparison between pool sizes covers every
    // choice and not a walk cut short.
    EXPECT_EQ(t.size(), 10u);
    std::vector<std::pair<std::int64_t, float>> out;
    for (const ThreadStep& s : t) out.emplace_back(s.file, s.nearness);
    return out;
  });
}

}  // namespace
}  // namespace quenzo::testing
