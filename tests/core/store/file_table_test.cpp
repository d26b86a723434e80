/*
 * Checks the files table of the index: how a folder scan is merged into it, how single rows are
 * reset, removed and read back, and in what order work is handed out. Most tests fill the table
 * through sync_scan or the fixture's add_file, call one operation, then look at the rows with
 * plain SQL as well as through the API. Segments and full-text rows hang on file rows, so tests
 * that reset or remove files count those too. One test uses a second connection and a thread to
 * check locking between writers.
 */
#include "core/store/file_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "core/store/segments.h"
#include "tests/core/store/store_fixture.h"

namespace quenzo::testing {
namespace {

// The default size 10 and mtime 1000.0 are the baseline that the change cases below are measured
// against.
ScannedFile scanned(const std::string& path, const std::string& root, std::int64_t size = 10,
                    double mtime = 1000.0, FileKind kind = FileKind::image) {
  return ScannedFile{path, root, size, mtime, kind};
}

// Returns a set, so callers compare which rows exist and not their order.
std::set<std::string> all_paths(Store& store) {
  std::set<std::string> paths;
  Result<Statement> st = store.prepare("SELECT path FROM files");
  EXPECT_TRUE(st.ok());
  while (st->step().value()) paths.insert(st->column_text(0).value());
  return paths;
}

// Adds to the store fixture a way to give a file dependent rows, and counts of those rows. A test
// can then tell a file row that was merely edited from one whose indexed content was dropped.
class FileTableTest : public StoreTest {
 protected:
  // Gives the file one chunk segment with a full-text row.
  void add_segment(std::int64_t id) {
    Segment s;
    s.kind = SegmentKind::chunk;
    s.text = "some words";
    // This also leaves the file in state done with a hash, so a later reset shows in those columns
    // too. The assertion returns from this helper only; the calling test runs on.
    ASSERT_TRUE(replace_segments(store, id, "a", {s}, nlohmann::json::object(), FileState::done, 0,
                                 std::string_view("h1"), true)
                    .ok());
  }
  std::int64_t segment_rows() { return sql_int(store, "SELECT COUNT(*) FROM segments"); }
  std::int64_t fts_rows() { return sql_int(store, "SELECT COUNT(*) FROM fts"); }
};

// A file counts as changed if its size differs or its mtime moved by more than one second either
// way. Against the stored 1000.0, both 999.0 and 1001.0 are unchanged, while 1001.001 is changed.
TEST_F(FileTableTest, SyncDecidesAddedChangedAndUnchanged) {
  std::string root = dir.path();
  struct Case {
    const char* name;
    std::int64_t size;
    double mtime;
    bool changed;
  } cases[] = {
      {"same", 10, 1000.0, false},         {"later_by_1", 10, 1001.0, false},
      {"earlier_by_1", 10, 999.0, false},  {"later_by_1_001", 10, 1001.001, true},
      {"one_byte_more", 11, 1000.0, true},
  };
  std::vector<ScannedFile> first, second;
  for (const Case& c : cases) first.push_back(scanned(root + "/" + c.name, root));
  Result<SyncCounts> added = sync_scan(store, {}, first);
  ASSERT_TRUE(added.ok()) << added.error().text();
  EXPECT_EQ(added->added, 5);
  for (const Case& c : cases) {
    std::int64_t id = file_by_path(store, root + "/" + c.name).value()->id;
    add_segment(id);
    // The failed state and its error text mark the row, so the checks below can tell a row left
    // alone from one set back to pending.
    ASSERT_TRUE(mark_failed(store, id, "broken").ok());
    // A new kind or root alone does not change a row.
    second.push_back(scanned(root + "/" + c.name, root + "/other", c.size, c.mtime, FileKind::pdf));
  }
  Result<SyncCounts> synced = sync_scan(store, {}, second);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_EQ(synced->added, 0);
  EXPECT_EQ(synced->changed, 2);
  EXPECT_EQ(synced->removed, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRow row = file_by_path(store, root + "/" + c.name).value().value();
    std::string where = " WHERE id = " + std::to_string(row.id);
    EXPECT_EQ(row.state, c.changed ? FileState::pending : FileState::failed);
    EXPECT_EQ(row.kind, c.changed ? FileKind::pdf : FileKind::image);
    EXPECT_EQ(sql_text(store, "SELECT root FROM files" + where),
              c.changed ? root + "/other" : root);
    // Yields 1 only if both columns were cleared. An unchanged row still has its error and the
    // hash from add_segment, so it gives 0.
    EXPECT_EQ(sql_int(store, "SELECT error IS NULL AND hash IS NULL FROM files" + where),
              c.changed ? 1 : 0);
    EXPECT_EQ(
        sql_int(store, "SELECT COUNT(*) FROM segments WHERE file = " + std::to_string(row.id)),
        c.changed ? 0 : 1);
  }
  // Five files had one full-text row each, and the two changed ones lost theirs.
  EXPECT_EQ(fts_rows(), 3);
}

// Which vanished rows a sync removes: a row whose root the caller names
// unreachable stays (its drive or share is away, not its files deleted);
// the rows of reachable roots and of roots no longer configured go.
TEST_F(FileTableTest, SyncRemovesVanishedRowsOnlyUnderReachableConfiguredRoots) {
  // The test makes none of these folders. What separates them is the list of unreachable roots
  // passed to sync_scan, not their state on disk.
  const std::string reachable = "/r/reachable", missing = "/r/missing",
                    not_a_folder = "/r/plain", mount_point = "/r/mnt",
                    unconfigured = "/r/gone";  // not a root any more
  std::vector<std::string> all_roots = {reachable, missing, not_a_folder, mount_point,
                                        unconfigured};
  std::vector<ScannedFile> first;
  for (const std::string& r : all_roots) first.push_back(scanned(r + "/a.jpg", r));
  first.push_back(scanned(reachable + "/still.jpg", reachable));
  ASSERT_TRUE(sync_scan(store, {}, first).ok());
  ASSERT_EQ(all_paths(store).size(), 6u);
  for (const ScannedFile& f : first) add_segment(file_by_path(store, f.path).value()->id);

  Result<SyncCounts> synced = sync_scan(store, {missing, not_a_folder, mount_point},
                                        {scanned(reachable + "/still.jpg", reachable)});
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  // The two are a.jpg under the reachable root and a.jpg under the root that is no longer
  // configured. The three unreachable roots keep their rows although the scan holds nothing from
  // them.
  EXPECT_EQ(synced->removed, 2);
  EXPECT_EQ(all_paths(store),
            (std::set<std::string>{reachable + "/still.jpg", missing + "/a.jpg",
                                   not_a_folder + "/a.jpg", mount_point + "/a.jpg"}));
  // Removed rows took their segments and full-text rows with them.
  EXPECT_EQ(segment_rows(), 4);
  EXPECT_EQ(fts_rows(), 4);

  // Once the drive is back, an empty walk removes the rows of every root
  // that can be reached; roots no longer configured lose theirs too.
  Result<SyncCounts> emptied = sync_scan(store, {missing, not_a_folder}, {});
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(emptied->removed, 2);
  EXPECT_EQ(all_paths(store), (std::set<std::string>{missing + "/a.jpg", not_a_folder + "/a.jpg"}));
  Result<SyncCounts> wiped = sync_scan(store, {}, {});
  ASSERT_TRUE(wiped.ok());
  EXPECT_EQ(wiped->removed, 2);
  EXPECT_EQ(segment_rows() + fts_rows(), 0);
}

// A settings file that exists but cannot be read gives the default settings
// (no roots); a sync on those must not take the whole index with it.
TEST_F(FileTableTest, SyncOnUnreadableSettingsRemovesNothing) {
  std::string root = dir.file("photos");
  dir.write("photos/a.jpg", "x");
  ASSERT_TRUE(
      sync_scan(store, {}, {scanned(root + "/a.jpg", root), scanned(root + "/b.jpg", root)})
          .ok());

  // The text stops after a comma with its outer brace still open, so it is not valid JSON even
  // though a root is written in it.
  std::string config_path = dir.write("config.json", "{\"roots\": [{\"path\": \"" + root + "\"}],");
  LoadedConfig loaded = load_config_file(config_path);
  ASSERT_EQ(loaded.state, ConfigFileState::invalid);
  std::vector<std::string> roots;
  for (const Root& r : loaded.config.roots) roots.push_back(r.path);
  // With no roots to name, the list of unreachable roots would be empty as well and could not
  // protect the stored rows.
  ASSERT_TRUE(roots.empty());

  // The fourth argument is false here, which turns removal off while additions still go in: the
  // two old rows stay and c.jpg makes three.
  Result<SyncCounts> synced =
      sync_scan(store, {}, {scanned(dir.file("new/c.jpg"), dir.file("new"))},
                loaded.state != ConfigFileState::invalid);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_EQ(synced->added, 1);
  EXPECT_EQ(synced->removed, 0);
  EXPECT_EQ(all_paths(store).size(), 3u);
}

TEST_F(FileTableTest, SyncKeepsRowsAtOrUnderPathsTheWalkCouldNotRead) {
  std::string root = dir.file("r");
  dir.write("r/seen.jpg", "x");
  std::vector<ScannedFile> all = {scanned(root + "/seen.jpg", root),
                                  scanned(root + "/locked/a.jpg", root),
                                  scanned(root + "/locked/deep/b.jpg", root),
                                  scanned(root + "/lockedx/c.jpg", root),
                                  scanned(root + "/odd.jpg", root)};
  ASSERT_TRUE(sync_scan(store, {}, all).ok());

  // Removal is on and the root is reachable, so only the list of unread paths can hold rows back.
  // An entry covers the path itself and what follows it after a slash: "locked" covers
  // "locked/deep/b.jpg" but not "lockedx/c.jpg".
  Result<SyncCounts> synced = sync_scan(store, {}, {all[0]}, true,
                                        {root + "/locked", root + "/odd.jpg"});
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_EQ(synced->removed, 1);  // only the sibling whose name merely starts alike
  EXPECT_EQ(all_paths(store),
            (std::set<std::string>{root + "/seen.jpg", root + "/locked/a.jpg",
                                   root + "/locked/deep/b.jpg", root + "/odd.jpg"}));
}

TEST_F(FileTableTest, SyncWithAPathTwiceRollsEverythingBack) {
  std::string root = dir.path();
  ASSERT_TRUE(sync_scan(store, {}, {scanned(root + "/old.jpg", root)}).ok());
  // The scan must name each path once. Here new.jpg comes before the clash and old.jpg is absent
  // from the scan, so a sync that was not one transaction could leave the first behind or lose the
  // second.
  Result<SyncCounts> synced =
      sync_scan(store, {},
                {scanned(root + "/new.jpg", root), scanned(root + "/twice.jpg", root),
                 scanned(root + "/twice.jpg", root)});
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().text(), "UNIQUE constraint failed: files.path");
  EXPECT_EQ(all_paths(store), std::set<std::string>{root + "/old.jpg"});
}

// Read-then-write operations begin IMMEDIATE. Another connection holds the
// write lock; the operation waits for it (our busy handler tells the test it
// is waiting), and after that commit it must still succeed. Begun DEFERRED
// it would have read first and then failed with "database is locked".
TEST_F(FileTableTest, ReadThenWriteOperationsWaitForAnotherWritersCommit) {
  // Each operation is wrapped to return a text, so one expected value serves them all and a
  // locking error shows up as its message in the failed comparison.
  struct Op {
    const char* name;
    std::function<std::string(Store&)> run;
  } ops[] = {
      {"sync_scan",
       [](Store& s) {
         auto r = sync_scan(s, {}, {});
         return r ? "removed " + std::to_string(r->removed) : r.error().text();
       }},
      {"remove_file",
       [](Store& s) {
         auto r = remove_file(s, "/r/a/x.jpg");
         return r ? std::string(*r ? "removed 1" : "removed 0") : r.error().text();
       }},
      {"remove_folder",
       [](Store& s) {
         auto r = remove_folder(s, "/r/a");
         return r ? "removed " + std::to_string(*r) : r.error().text();
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Each operation has to find exactly one file to remove, whatever the pass before it left.
    sql_exec(store, "DELETE FROM files");
    add_file("/r/a/x.jpg");
    Store other = must_open(db_path);
    // BEGIN IMMEDIATE takes the write lock at once, and the insert makes the later commit a real
    // change to the database. In WAL mode a transaction that had read before that commit could not
    // go on to write.
    sql_exec(other, "BEGIN IMMEDIATE; INSERT INTO meta(key, value) VALUES('w', 'x')");

    // Released once: by our busy handler when the operation waits for the
    // lock, or by the operation's end if it never waited.
    struct Waiting {
      std::promise<void> told;
      std::atomic<bool> once{false};
      void tell() {
        // A promise can be set only once and throws the second time, while the busy handler may
        // run many times and the worker calls tell() again at its end.
        if (!once.exchange(true)) told.set_value();
      }
    } waiting;
    // Returning zero makes SQLite give up with a busy error. With a pause of 1 ms per try, 20000
    // tries bound the wait at about 20 seconds or somewhat more, so a lock that is never released
    // fails the test and does not hang it.
    sqlite3_busy_handler(
        store.handle(),
        [](void* p, int tries) -> int {
          static_cast<Waiting*>(p)->tell();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return tries < 20000;
        },
        &waiting);
    std::string result;
    std::thread worker([&] {
      result = op.run(store);
      // Without this call, an operation that returned without waiting for the lock would leave the
      // main thread blocked on the future.
      waiting.tell();
    });
    // The commit must not come before the operation is waiting or done, or the test would not
    // exercise the contention at all.
    waiting.told.get_future().wait();
    sql_exec(other, "COMMIT");
    // The worker writes result, so it may be read only after the join.
    worker.join();
    // Setting a timeout replaces the custom handler, which holds a pointer to waiting; that object
    // ends with this pass of the loop.
    sqlite3_busy_timeout(store.handle(), 10000);
    EXPECT_EQ(result, "removed 1");
    // The next pass inserts the key 'w' again, and meta keys are unique.
    sql_exec(store, "DELETE FROM meta");
  }
}

// The cases run in turn on one row, so each is compared with what the last reset stored. An mtime
// of 1001.0 is within one second of 1000.0 and changes nothing, 998.5 is 1.5 seconds off and
// resets the row, and the last case keeps 998.5 but differs in size, 12 against 10.
TEST_F(FileTableTest, UpsertInsertsResetsOrLeavesAlone) {
  std::int64_t id = add_file("/r/a.jpg", FileKind::image, 10, 1000.0, "/r");
  add_segment(id);
  struct Case {
    std::int64_t size;
    double mtime;
    bool reset;
  } cases[] = {{10, 1001.0, false}, {10, 998.5, true}, {12, 998.5, true}};
  for (const Case& c : cases) {
    // Marks the row failed before each case, since a row already pending from the last reset would
    // not show whether this one did anything.
    ASSERT_TRUE(mark_failed(store, id, "bad").ok());
    Result<bool> r =
        upsert_file(store, scanned("/r/a.jpg", "/elsewhere", c.size, c.mtime, FileKind::pdf));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.reset);
    FileRow row = file_by_id(store, id).value().value();
    EXPECT_EQ(row.state, c.reset ? FileState::pending : FileState::failed);
    EXPECT_EQ(row.size, c.size);
    // This differs from sync_scan, which stores the new kind and root when it finds a file
    // changed.
    EXPECT_EQ(row.kind, FileKind::image);  // kind and root stay as stored
    EXPECT_EQ(sql_text(store, "SELECT root FROM files"), "/r");
  }
  EXPECT_EQ(segment_rows() + fts_rows(), 0);
  EXPECT_EQ(sql_int(store, "SELECT hash IS NULL AND error IS NULL FROM files"), 1);
}

TEST_F(FileTableTest, RemoveFileTakesExactlyThatPath) {
  std::int64_t id = add_file("/r/a.jpg");
  add_file("/r/A.jpg");
  add_segment(id);
  // A path that is only the beginning of a stored one matches nothing, and the result says whether
  // a row was removed.
  EXPECT_FALSE(remove_file(store, "/r/a.jp").value());
  EXPECT_TRUE(remove_file(store, "/r/a.jpg").value());
  EXPECT_FALSE(remove_file(store, "/r/a.jpg").value());
  EXPECT_EQ(all_paths(store), std::set<std::string>{"/r/A.jpg"});
  EXPECT_EQ(segment_rows() + fts_rows(), 0);
}

// Paths under a folder are matched byte for byte with "/" as separator:
// case-exact, and "%" or "_" in a name match only themselves.
TEST_F(FileTableTest, RemoveFolderIsCaseExactAndTakesNamesLiterally) {
  // The names sit close to the edges of a match. "/x/Photos0" differs from the folder prefix
  // "/x/Photos/" only in its last byte, and "0" is the byte right after "/" in ASCII.
  // "/x/100%Xdone/b" would be caught if "%" and "_" in the base acted as LIKE wildcards.
  const std::vector<std::string> paths = {
      "/x/Photos",       "/x/Photos/a.jpg", "/x/Photos/sub/b.png", "/x/Photos2/c.jpg",
      "/x/PHOTOS/d.jpg", "/x/Photos0",      "/x/Photos.jpg",       "/x/Photo",
      "/x/100%_done/a",  "/x/100%Xdone/b",  "/x/100%_donee/c",     "/x/100%_done",
  };
  struct Case {
    std::string base;
    std::set<std::string> removed;
  } cases[] = {
      {"/x/Photos", {"/x/Photos", "/x/Photos/a.jpg", "/x/Photos/sub/b.png"}},
      {"/x/100%_done", {"/x/100%_done", "/x/100%_done/a"}},
      {"/x/Photos/", {}},  // "/x/Photos//..." only
      {"", {}},
      {"/x/Photos/sub/b.png", {"/x/Photos/sub/b.png"}},
      {"/x/Nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // The full-text rows need a statement of their own, because a foreign key cannot cascade into
    // a virtual table.
    sql_exec(store, "DELETE FROM fts; DELETE FROM files");
    for (const std::string& p : paths) add_file(p);
    add_segment(file_by_path(store, "/x/Photos/a.jpg").value()->id);
    Result<std::int64_t> n = remove_folder(store, c.base);
    ASSERT_TRUE(n.ok()) << n.error().text();
    EXPECT_EQ(*n, static_cast<std::int64_t>(c.removed.size()));
    std::set<std::string> expected(paths.begin(), paths.end());
    for (const std::string& p : c.removed) expected.erase(p);
    EXPECT_EQ(all_paths(store), expected);
    // Only a.jpg was given a segment, so the count falls to 0 exactly when that file is among the
    // removed.
    EXPECT_EQ(segment_rows(), c.removed.count("/x/Photos/a.jpg") ? 0 : 1);
    EXPECT_EQ(fts_rows(), segment_rows());
  }
}

// File names are bytes; one that is not UTF-8 must come back unchanged
// through every road in and out of the table.
TEST_F(FileTableTest, NonUtf8PathsRoundTripByteForByte) {
  // The byte E9 with no continuation bytes after it is not valid UTF-8. The path adds FF and FE,
  // which never occur in UTF-8, and C3, which starts a two-byte sequence that "(" cannot finish.
  const std::string root = "/r/caf\xe9";
  const std::string path = root + "/\xff\xfe name \xc3(.jpg";
  // The root is also named as unreachable, which does not keep a scanned file from being added:
  // that list only holds back removals.
  ASSERT_TRUE(sync_scan(store, {root}, {scanned(path, root)}).ok());
  // Reading the path as hex checks the stored bytes without relying on how text columns are read
  // back.
  EXPECT_EQ(sql_text(store, "SELECT hex(path) FROM files"),
            "2F722F636166E92FFFFE206E616D6520C3282E6A7067");
  Result<std::optional<FileRow>> row = file_by_path(store, path);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->path, path);
  EXPECT_EQ(next_batch(store, FileState::pending, 64).value().at(0).path, path);
  // False means the row was found by its exact bytes and left alone. The count of 1 at the end
  // confirms that no second row was made.
  EXPECT_FALSE(upsert_file(store, scanned(path, root)).value());
  ASSERT_TRUE(mark_failed(store, (*row)->id, "bad").ok());
  EXPECT_EQ(failed_files(store, 50).value().at(0).first, path);
  EXPECT_EQ(remove_folder(store, root).value(), 1);
}

// Kinds come in the order screenshot, image, doc, pdf, audio, video, and within a kind the smaller
// file is first. Kind outweighs size: the 9-byte doc precedes the 2-byte pdf. The rows are
// inserted out of order so that going by id would not pass.
TEST_F(FileTableTest, NextBatchGivesWorkOrder) {
  add_file("/r/v.mp4", FileKind::video, 1);
  add_file("/r/a.mp3", FileKind::audio, 100);
  add_file("/r/s5.png", FileKind::screenshot, 5);
  add_file("/r/s3.png", FileKind::screenshot, 3);
  add_file("/r/d.docx", FileKind::doc, 9);
  add_file("/r/p.pdf", FileKind::pdf, 2);
  add_file("/r/i.jpg", FileKind::image, 50);
  // As a screenshot of size 1 this would head the batch if the state were not filtered.
  std::int64_t done = add_file("/r/done.jpg", FileKind::screenshot, 1);
  sql_exec(store, "UPDATE files SET state = 'done' WHERE id = " + std::to_string(done));

  std::vector<FileRow> batch = next_batch(store, FileState::pending, 64).value();
  std::vector<std::string> order;
  for (const FileRow& r : batch) order.push_back(r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/r/s3.png", "/r/s5.png", "/r/i.jpg", "/r/d.docx",
                                             "/r/p.pdf", "/r/a.mp3", "/r/v.mp4"}));
  EXPECT_EQ(next_batch(store, FileState::pending, 2).value().size(), 2u);
  EXPECT_EQ(next_batch(store, FileState::partial, 16).value().size(), 0u);
}

TEST_F(FileTableTest, MarkFailedCutsByCharactersAndFailedFilesLists) {
  std::int64_t a = add_file("/r/a.jpg");
  std::int64_t b = add_file("/r/b.jpg");
  add_file("/r/c.jpg");
  // These columns are filled in so that the check below can show mark_failed leaves them as they
  // are.
  sql_exec(store, "UPDATE files SET progress = 7, info = '{\"k\":1}', hash = 'h' WHERE id = " +
                      std::to_string(a));
  std::string emoji = "\xF0\x9F\x98\x80";  // one character, four bytes
  std::string long_text = emoji;
  for (int i = 0; i < 300; ++i) long_text += "e";
  ASSERT_TRUE(mark_failed(store, a, long_text).ok());
  // An id with no row is not an error; the update simply touches nothing.
  ASSERT_TRUE(mark_failed(store, 999, "no such row").ok());
  sql_exec(store, "UPDATE files SET state = 'failed' WHERE id = " + std::to_string(b));

  std::string stored = sql_text(store, "SELECT error FROM files WHERE id = " + std::to_string(a));
  // The text has 301 characters and the limit is 300, which leaves the emoji and 299 letters, or
  // 303 bytes. Cutting at 300 bytes would keep three letters fewer.
  EXPECT_EQ(stored, long_text.substr(0, 4 + 299));
  EXPECT_EQ(
      sql_text(store, "SELECT progress || info || hash FROM files WHERE id = " + std::to_string(a)),
      "7{\"k\":1}h");
  auto failed = failed_files(store, 50).value();
  std::set<std::pair<std::string, std::string>> got(failed.begin(), failed.end());
  // The second file was set to failed without an error text, and its missing error is listed as an
  // empty string.
  EXPECT_EQ(
      got, (std::set<std::pair<std::string, std::string>>{{"/r/a.jpg", stored}, {"/r/b.jpg", ""}}));
  EXPECT_EQ(failed_files(store, 1).value().size(), 1u);
}

TEST_F(FileTableTest, ReadFileRowToleratesBadKindAndInfoButNotBadTypes) {
  struct Case {
    const char* kind;
    const char* info;
    const char* mtime;
    FileKind want_kind;
    nlohmann::json want_info;
  } cases[] = {
      {"movie", "{\"b\":1,\"a\":[2]}", "5", FileKind::doc,
       nlohmann::json::parse("{\"a\":[2],\"b\":1}")},
      {"video", "not json", "5.5", FileKind::video, nlohmann::json::object()},
      {"pdf", "[1,2]", "5", FileKind::pdf, nlohmann::json::object()},
      {"Image", "", "5", FileKind::doc, nlohmann::json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    sql_exec(store, "DELETE FROM files");
    // The row is written with plain SQL because a FileKind value cannot express words such as
    // "movie".
    sql_exec(store, std::string("INSERT INTO files(id, path, root, kind, size, mtime, info) "
                                "VALUES(4, '/p', '/', '") +
                        c.kind + "', 3, " + c.mtime + ", '" + c.info + "')");
    FileRow row = file_by_id(store, 4).value().value();
    EXPECT_EQ(row.kind, c.want_kind);
    EXPECT_EQ(row.info, c.want_info);
    EXPECT_EQ(row.mtime, std::stod(c.mtime));
    EXPECT_EQ(row.state, FileState::pending);
    EXPECT_EQ(row.size, 3);
  }
  // Each state reads back as itself from its stored word; a word no state
  // has reads as pending.
  const std::pair<const char*, FileState> states[] = {{"pending", FileState::pending},
                                                      {"partial", FileState::partial},
                                                      {"done", FileState::done},
                                                      {"failed", FileState::failed},
                                                      {"Done", FileState::pending}};
  for (const auto& [word, want] : states) {
    sql_exec(store, std::string("UPDATE files SET state = '") + word + "'");
    EXPECT_EQ(file_by_id(store, 4).value().value().state, want) << word;
    // The check that a state's name gives back the stored word is skipped for "Done", which reads
    // as pending and so cannot return to itself.
    if (want != FileState::pending || std::string_view(word) == "pending") {
      EXPECT_EQ(file_state_name(want), word);
    }
  }
  // The loop leaves the word "Done" in the row. It has to be 'pending' again for next_batch below
  // to select this row and meet the bad size.
  sql_exec(store, "UPDATE files SET state = 'pending'");
  EXPECT_FALSE(file_by_id(store, 5).value().has_value());
  EXPECT_FALSE(file_by_path(store, "/P").value().has_value());

  // SQLite keeps a text that does not look like a number as text even in an INTEGER column, so the
  // row now holds a size of the wrong type.
  sql_exec(store, "UPDATE files SET size = 'big'");
  Result<std::optional<FileRow>> bad = file_by_id(store, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid column type text at index 3, name size");
  // One unreadable row fails the whole batch; it is not skipped.
  EXPECT_FALSE(next_batch(store, FileState::pending, 64).ok());
}

}  // namespace
}  // namespace quenzo::testing
