// Opening the request server's state over a real index file, and noticing
// the commits of another connection through the data version.
#include "helper/state/worker_state.h"

#include <gtest/gtest.h>

#include "core/store/meta.h"
#include "tests/helper/worker_fixture.h"

namespace quenzo {
namespace {

using testing::WorkerTest;

class WorkerStateTest : public WorkerTest {
 protected:
  std::int64_t mark_columns() {
    return testing::sql_int(
        store, "SELECT count(*) FROM pragma_table_info('collections') WHERE name = 'mark'");
  }
};

TEST_F(WorkerStateTest, OpensTwiceAddingTheMarkColumnOnce) {
  {
    WorkerState first = open_state();
    ASSERT_TRUE(first.search);
    EXPECT_FALSE(first.search->loaded());
    EXPECT_TRUE(first.last_data_version.has_value());
    EXPECT_FALSE(first.full_engine || first.text_engine);
    EXPECT_TRUE(first.query_cache.empty());
  }
  WorkerState second = open_state();
  ASSERT_TRUE(second.search);
  EXPECT_EQ(mark_columns(), 1);
  EXPECT_EQ(testing::sql_int(store,
                             "SELECT count(*) FROM sqlite_master WHERE name IN "
                             "('people', 'faces', 'face_scans')"),
            3);
  // The column works as the collections ops use it.
  testing::sql_exec(store, "INSERT INTO collections(name, query, created) VALUES('a', 'b', 1.0)");
  EXPECT_EQ(testing::sql_int(store, "SELECT mark FROM collections"), 0);
}

TEST_F(WorkerStateTest, FailureToAddTheMarkColumnIsReported) {
  // A collections that is a view: the core schema leaves it, the column
  // cannot be added, and the server must not start as if it had been.
  testing::sql_exec(store,
                    "DROP TABLE collections; CREATE VIEW collections AS SELECT 1 AS id, "
                    "'n' AS name, 'q' AS query, 0.0 AS created");
  Result<WorkerState> state = open_worker_store(db_path, default_config());
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message(), "can't add the mark column");
}

TEST_F(WorkerStateTest, StoreThatCannotOpenFailsWithItsPath) {
  Result<WorkerState> state = open_worker_store(dir.path(), default_config());
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message(), "can't open " + dir.path());
}

TEST_F(WorkerStateTest, IndexOfAnotherModelVersionIsResetQuietly) {
  add_picture("/r/a.jpg", 1);
  testing::sql_exec(store,
                    "INSERT OR REPLACE INTO meta(key, value) VALUES('vector_source', 'other')");
  WorkerState state = open_state();
  ASSERT_TRUE(state.search);
  EXPECT_EQ(testing::sql_int(store, "SELECT count(*) FROM segments"), 0);
  EXPECT_EQ(testing::sql_text(store, "SELECT state FROM files"), "pending");
  EXPECT_EQ(testing::sql_text(store, "SELECT value FROM meta WHERE key = 'vector_source'"),
            vector_source_text());
}

TEST_F(WorkerStateTest, RefreshWithoutOtherCommitsLoadsNothing) {
  add_picture("/r/a.jpg", 1);
  WorkerState state = open_state();
  ASSERT_TRUE(refresh_if_changed(state).ok());
  EXPECT_FALSE(state.search->loaded());
  // The state's own writes do not count as another process's.
  ASSERT_TRUE(state.store().exec("UPDATE files SET size = 11").ok());
  ASSERT_TRUE(refresh_if_changed(state).ok());
  EXPECT_FALSE(state.search->loaded());
}

TEST_F(WorkerStateTest, FirstRefreshReloadsAfterACommitSinceTheOpen) {
  add_picture("/r/a.jpg", 1);
  WorkerState state = open_state();
  const std::int64_t opened_version = *state.last_data_version;
  // An index run commits between the server's start and its first op.
  const std::int64_t added = add_picture("/r/b.jpg", 2);
  ASSERT_FALSE(state.search->files().contains(added));

  ASSERT_TRUE(refresh_if_changed(state).ok());
  EXPECT_TRUE(state.search->loaded());
  EXPECT_EQ(state.search->vectors().rows(), 2u);
  EXPECT_TRUE(state.search->files().contains(added));
  EXPECT_NE(*state.last_data_version, opened_version);

  // Every later commit reloads again before the op runs.
  add_picture("/r/c.jpg", 3);
  ASSERT_TRUE(refresh_if_changed(state).ok());
  EXPECT_EQ(state.search->vectors().rows(), 3u);
}

TEST_F(WorkerStateTest, FailedReloadIsRetriedByTheNextRefresh) {
  add_picture("/r/a.jpg", 1);
  WorkerState state = open_state();
  const std::int64_t opened_version = *state.last_data_version;
  add_picture("/r/b.jpg", 2);
  // The loader cannot read segments while the table is renamed away.
  testing::sql_exec(store, "ALTER TABLE segments RENAME TO segments_away");
  EXPECT_FALSE(refresh_if_changed(state).ok());
  EXPECT_EQ(*state.last_data_version, opened_version);

  testing::sql_exec(store, "ALTER TABLE segments_away RENAME TO segments");
  ASSERT_TRUE(refresh_if_changed(state).ok());
  EXPECT_EQ(state.search->vectors().rows(), 2u);
}

}  // namespace
}  // namespace quenzo
