/*
 * Checks how files are gathered into groups of duplicates, either because hash and size agree or
 * because their picture vectors are close enough. Each test on the store adds its files first,
 * then builds a context over them and asks for the groups, which come back as lists of file ids in
 * ascending order. Links of both sorts feed one union of file ids whose root is the smallest id,
 * so a chain of links makes one group. The last test rebuilds the groups pair by pair and
 * compares.
 */
#include "core/analyses/duplicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "tests/core/analyses/analyses_fixture.h"

namespace quenzo::testing {
namespace {

using Groups = std::vector<std::vector<std::int64_t>>;

class DuplicatesTest : public AnalysesTest {
 protected:
  // The hash is pasted between single quotes in the SQL, so it must not contain a quote itself.
  void set_hash(std::int64_t id, const std::string& hash) {
    sql_exec(store, "UPDATE files SET hash = '" + hash + "' WHERE id = " + std::to_string(id));
  }
  // An error is recorded as a test failure and then turned into an empty list, so a test that
  // expects no groups still fails when the search itself failed.
  Groups run(SearchContext& ctx, float threshold = 0.94f, std::size_t limit = 200) {
    Result<Groups> g = find_duplicates(ctx, threshold, limit);
    EXPECT_TRUE(g.ok()) << (g.ok() ? "" : g.error().text());
    return g.ok() ? *g : Groups{};
  }
};

TEST(FileUnionTest, RootIsTheSmallestId) {
  FileUnion u;
  union_files(u, 9, 4);
  union_files(u, 7, 2);
  // Joins {4, 9} and {2, 7} through members that are not both roots: the root of 9 is 4 and the
  // root of 7 is 2, so all four end at 2.
  union_files(u, 9, 7);
  for (std::int64_t id : {9, 4, 7, 2}) EXPECT_EQ(find_file_root(u, id), 2);
  // Joining an id to itself must leave it as its own root.
  union_files(u, 5, 5);
  EXPECT_EQ(find_file_root(u, 5), 5);
}

TEST_F(DuplicatesTest, SameHashAndSizeGroupsAnyKindButNotOtherSizes) {
  const std::int64_t a = add_file("/r/a.docx", FileKind::doc, 10);
  const std::int64_t b = add_file("/r/b.docx", FileKind::doc, 10);
  const std::int64_t c = add_file("/r/c.docx", FileKind::doc, 11);
  const std::int64_t d = add_file("/r/d.docx", FileKind::doc, 12);
  for (std::int64_t id : {a, b}) set_hash(id, "h1");
  for (std::int64_t id : {c, d}) set_hash(id, "h2");  // same hash, sizes differ
  auto ctx = context(nullptr, false);
  EXPECT_EQ(run(*ctx), (Groups{{a, b}}));
  // The context must be loaded after the run even though the only link here comes from the hashes.
  EXPECT_TRUE(ctx->loaded());
}

TEST_F(DuplicatesTest, ChainJoinsTransitivelyAndThresholdIsInclusive) {
  const float r = static_cast<float>(std::sqrt(0.5));
  std::vector<float> mid(kVectorDims, 0.0f);
  // The vector lies halfway between axes 0 and 1, so its dot with either is about 0.707 while the
  // two axes have a dot of 0 with each other. At 0.7 files a and c meet only through b; at 0.75
  // both links are gone.
  mid[0] = mid[1] = r;
  const std::int64_t a = add_one("/r/a.jpg", FileKind::image, axis(0));
  const std::int64_t b = add_one("/r/b.jpg", FileKind::image, mid);
  const std::int64_t c = add_one("/r/c.png", FileKind::screenshot, axis(1));
  // 0.75 along axis 2: its dot with axis 2 is exactly 0.75 in half floats.
  const std::int64_t e = add_one("/r/e.jpg", FileKind::image, tilted(2, 3, std::acos(0.75)));
  const std::int64_t f = add_one("/r/f.jpg", FileKind::image, axis(2));
  auto ctx = context();
  EXPECT_EQ(run(*ctx, 0.7f), (Groups{{a, b, c}, {e, f}}));
  EXPECT_EQ(run(*ctx, 0.75f), (Groups{{e, f}}));
  // The next float above 0.75 already drops the pair that 0.75 kept, which pins the comparison as
  // "at least" and not "more than".
  EXPECT_EQ(run(*ctx, std::nextafter(0.75f, 1.0f)), Groups{});
}

TEST_F(DuplicatesTest, HashAndLookLinksMeetAndOtherKindsStayOut) {
  const std::int64_t photo = add_one("/r/p.jpg", FileKind::image, axis(0));
  // Its axis is far from the photo's, so the shared hash is the only thing that can bring it in,
  // while the twin comes in by look alone.
  const std::int64_t copy = add_one("/r/p.pdf", FileKind::pdf, axis(9));
  const std::int64_t twin = add_one("/r/q.jpg", FileKind::image, axis(0));
  add_one("/r/v.mp4", FileKind::video, axis(0));  // frames never take part
  add_one("/r/doc.pdf", FileKind::pdf, axis(0));  // nor page images
  set_hash(photo, "same");
  set_hash(copy, "same");
  auto ctx = context();
  EXPECT_EQ(run(*ctx), (Groups{{photo, copy, twin}}));
}

TEST_F(DuplicatesTest, OrderedBySizeThenFirstIdAndCut) {
  std::vector<std::int64_t> ids;
  // Groups along axes 0 (2 files), 1 (3 files), 2 (2 files), added in that order.
  for (std::size_t axis_no : {0, 1, 2, 0, 1, 2, 1})
    ids.push_back(add_one("/r/" + std::to_string(ids.size()) + ".jpg", FileKind::image,
                          axis(axis_no)));
  auto ctx = context();
  // The group of three leads although its first id is not the lowest; the two pairs tie on size
  // and fall back on their first ids, 0 before 2.
  const Groups all{{ids[1], ids[4], ids[6]}, {ids[0], ids[3]}, {ids[2], ids[5]}};
  EXPECT_EQ(run(*ctx), all);
  // The limit counts groups, not files, and cuts from the end of the order.
  EXPECT_EQ(run(*ctx, 0.94f, 2), (Groups{all[0], all[1]}));
}

TEST_F(DuplicatesTest, SameAtEveryPoolSize) {
  // 40 clusters of noisy pictures: many links, several tiles.
  for (std::uint32_t i = 0; i < 200; ++i)
    add_one("/r/n" + std::to_string(i) + ".jpg", FileKind::image,
            near_axis(i % 40, i, i % 3 == 0 ? 0.02f : 0.2f));
  expect_same_at_pool_sizes([&](SearchContext& ctx) {
    Groups g = run(ctx, 0.9f);
    // Without this, empty results would agree at every pool size and prove nothing.
    EXPECT_FALSE(g.empty());
    return g;
  });

  // The tiles' merged forests give the groups of every pair joined directly.
  auto ctx = context();
  const VectorIndex& v = ctx->vectors();
  // Holds only files that have at least one link, because an id enters it through a join; the
  // count at the end relies on that.
  FileUnion naive;
  for (std::size_t i = 0; i < v.rows(); ++i)
    for (std::size_t j = i + 1; j < v.rows(); ++j)
      if (dot_f32(ctx->row_vector(i), ctx->row_vector(j)) >= 0.9f)
        union_files(naive, v.file_ids[i], v.file_ids[j]);
  std::map<std::int64_t, std::vector<std::int64_t>> by_root;
  for (const auto& entry : naive) by_root[find_file_root(naive, entry.first)].push_back(entry.first);
  std::size_t grouped = 0;
  for (const std::vector<std::int64_t>& g : run(*ctx, 0.9f)) {
    // Groups are ascending and a root is the smallest id, so the first id of a group is its key
    // here. If it were not a root, the lookup would give an empty list and the comparison would
    // fail.
    std::vector<std::int64_t> expected = by_root[g.front()];
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(g, expected);
    grouped += g.size();
  }
  // The loop checks only the groups that were returned. Equal totals show that no linked file, and
  // so no whole group, was left out.
  EXPECT_EQ(grouped, naive.size());
}

}  // namespace
}  // namespace quenzo::testing
