/*
 * Exercises the key and value rows of the meta table, the reset that follows a changed vector
 * source, and the totals counted over files and segments. The tests put rows in place through the
 * store's own functions or raw SQL, call the function under test, then read the tables back with
 * SQL or get_meta. Order matters in the reset tests: a first call must record a source before a
 * second one can count as a change.
 */
#include "core/store/meta.h"

#include <gtest/gtest.h>

#include <string>

#include "core/store/segments.h"
#include "tests/core/store/store_fixture.h"

namespace quenzo::testing {
namespace {

using MetaTest = StoreTest;

TEST(VectorSource, TextOfThePinnedRevision) {
  // The text below carries twelve characters after the @, while the full revision has forty, so
  // this check catches a constant that was itself cut short.
  EXPECT_EQ(kModelRevision.size(), 40u);
  EXPECT_EQ(vector_source_text(), "embeddinggemma-2@bfcd298762cc/q8_0/v1");
}

TEST_F(MetaTest, GetMeta) {
  // An absent key is a successful result holding an empty optional, not an error.
  EXPECT_FALSE(get_meta(store, "vector_source").value().has_value());
  sql_exec(store, "INSERT INTO meta VALUES('a', 'x'), ('nothing', NULL)");
  EXPECT_EQ(get_meta(store, "a").value(), std::optional<std::string>("x"));
  // Keys are compared with case: the row is stored under 'a', so 'A' finds nothing.
  EXPECT_FALSE(get_meta(store, "A").value().has_value());
  // A row whose value is NULL is told apart from no row at all: it gives an error, where a missing
  // key gives an empty optional.
  Result<std::optional<std::string>> null = get_meta(store, "nothing");
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error().text(), "invalid column type null at index 0, name value");
}

TEST_F(MetaTest, SetAndDeleteMeta) {
  ASSERT_TRUE(set_meta(store, "k", "one").ok());
  EXPECT_EQ(get_meta(store, "k").value(), std::optional<std::string>("one"));
  ASSERT_TRUE(set_meta(store, "k", "two").ok());  // replaces, never a second row
  EXPECT_EQ(get_meta(store, "k").value(), std::optional<std::string>("two"));
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM meta WHERE key = 'k'"), 1);
  // An empty string is a value like another. This row also shows that deleting "k" leaves other
  // keys alone.
  ASSERT_TRUE(set_meta(store, "other", "").ok());
  ASSERT_TRUE(delete_meta(store, "k").ok());
  EXPECT_FALSE(get_meta(store, "k").value().has_value());
  EXPECT_TRUE(delete_meta(store, "k").ok());  // no row is no failure
  EXPECT_EQ(get_meta(store, "other").value(), std::optional<std::string>(""));
}

TEST_F(MetaTest, EnsureVectorSourceResetsOnlyOnAChange) {
  std::int64_t id = add_file("/r/a.jpg");
  Segment s;
  s.kind = SegmentKind::chunk;
  s.text = "words";
  s.vec = std::vector<float>{0.5f};
  // Leaves the file partial with progress 4, a hash and one vector, so that the reset has
  // something to undo.
  ASSERT_TRUE(replace_segments(store, id, "a", {s}, {{"k", 1}}, FileState::partial, 4, "hash", true).ok());
  // The error is planted after replace_segments because that call clears it. The collections row
  // stands for data a reset must not touch.
  sql_exec(store, "UPDATE files SET error = 'e'; INSERT INTO collections VALUES(1, 'c', 'q', 2.0)");
  // In SQLite, joining text with NULL gives NULL, so the nullable columns go through coalesce; one
  // bare NULL would blank the whole snapshot.
  const std::string snapshot_sql =
      "SELECT state || progress || coalesce(error, '-') || coalesce(indexed_at, '-') || info || "
      "hash || path || size FROM files";
  std::string before = sql_text(store, snapshot_sql);

  // A new database records the source; the same value again changes nothing.
  EXPECT_FALSE(ensure_vector_source(store, "source-1").value());
  EXPECT_FALSE(ensure_vector_source(store, "source-1").value());
  EXPECT_EQ(get_meta(store, "vector_source").value(), std::optional<std::string>("source-1"));
  EXPECT_EQ(sql_text(store, snapshot_sql), before);
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM segments"), 1);

  // Another value: every vector goes, every file is pending again, and the
  // rows keep what they know of the file.
  EXPECT_TRUE(ensure_vector_source(store, "source-2").value());
  // Read in order: state pending, progress 0, two dashes for error and indexed_at now NULL, then
  // info, hash, path and the size 10, all kept.
  EXPECT_EQ(sql_text(store, snapshot_sql), "pending0--{\"k\":1}hash/r/a.jpg10");
  // Counts cannot be negative, so a sum of 0 proves both tables empty.
  EXPECT_EQ(sql_int(store, "SELECT (SELECT COUNT(*) FROM segments) + (SELECT COUNT(*) FROM fts)"),
            0);
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM collections"), 1);
  EXPECT_EQ(get_meta(store, "vector_source").value(), std::optional<std::string>("source-2"));
  EXPECT_FALSE(ensure_vector_source(store, "source-2").value());
}

// The value is stored only after the whole reset ran, so a reset that
// failed part-way is tried again at the next call.
TEST_F(MetaTest, AFailedResetKeepsTheOldValueAndIsRetried) {
  // SQLite triggers fire for each row, so without a file the trigger below would stop nothing.
  add_file("/r/a.jpg");
  ASSERT_FALSE(ensure_vector_source(store, "old").value());
  sql_exec(store,
           "CREATE TRIGGER stuck BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'stuck'); END");
  Result<bool> failed = ensure_vector_source(store, "new");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "stuck");
  EXPECT_EQ(get_meta(store, "vector_source").value(), std::optional<std::string>("old"));
  sql_exec(store, "DROP TRIGGER stuck");
  EXPECT_TRUE(ensure_vector_source(store, "new").value());
}

TEST_F(MetaTest, IndexCounts) {
  IndexCounts empty = index_counts(store).value();
  EXPECT_EQ(
      empty.files + empty.pending + empty.partial + empty.failed + empty.segments + empty.vectors,
      0);
  EXPECT_TRUE(empty.by_kind.empty());

  for (int i = 0; i < 3; ++i) add_file("/r/done" + std::to_string(i) + ".jpg", FileKind::image);
  std::int64_t failed = add_file("/r/failed.jpg", FileKind::image);
  std::int64_t pdf = add_file("/r/a.pdf", FileKind::pdf);
  add_file("/r/b.pdf", FileKind::pdf);
  sql_exec(store, "UPDATE files SET state = 'done' WHERE path LIKE '/r/done%'");
  ASSERT_TRUE(mark_failed(store, failed, "bad").ok());
  Segment with_vec, empty_vec, none;
  with_vec.vec = std::vector<float>{1.0f};
  empty_vec.vec = std::vector<float>{};
  // Passing pending as the state keeps this file among the pending ones, beside b.pdf, although it
  // now has segments.
  ASSERT_TRUE(replace_segments(store, pdf, "a", {with_vec, empty_vec, none},
                               nlohmann::json::object(), FileState::pending, 0, std::nullopt, true)
                  .ok());

  IndexCounts c = index_counts(store).value();
  EXPECT_EQ(c.files, 6);
  EXPECT_EQ(c.pending, 2);
  EXPECT_EQ(c.partial, 0);
  EXPECT_EQ(c.failed, 1);
  EXPECT_EQ(c.segments, 3);
  EXPECT_EQ(c.vectors, 2);  // the empty vector counts
  using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
  // Files count towards their kind whatever their state: three done and one failed make 4 images.
  EXPECT_EQ(c.by_kind, (Pairs{{"image", 4}, {"pdf", 2}}));
}

}  // namespace
}  // namespace quenzo::testing
