#include "core/store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/store/file_table.h"
#include "core/store/segments.h"
#include "tests/core/store/earlier_layout.h"
#include "tests/core/store/store_fixture.h"

namespace quenzo::testing {
namespace {

template <class T>
std::string failure_text(const Result<T>& r) {
  return r.ok() ? "<ok>" : r.error().text();
}

int mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

TEST(OpenStore, CreatesPrivateFoldersFileAndTheWholeSchema) {
  TempDir dir;
  std::string path = dir.file("a/b/index.db");
  Store store = must_open(path);
  // Folders and files only the user may read, -wal and -shm included.
  sql_exec(store, "INSERT INTO meta(key, value) VALUES('k', 'v')");
  EXPECT_EQ(mode_of(dir.file("a")), 0700);
  EXPECT_EQ(mode_of(dir.file("a/b")), 0700);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path + suffix), 0600) << suffix;

  EXPECT_EQ(sql_text(store, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(sql_int(store, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(sql_int(store, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(sql_int(store, "PRAGMA busy_timeout"), 10000);
  EXPECT_EQ(sql_int(store, "PRAGMA page_size"), 16384);
  for (const char* name : {"meta", "files", "segments", "fts", "collections", "files_state",
                           "files_hash", "segments_file"})
    EXPECT_EQ(sql_int(store, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") +
                                 name + "'"),
              1)
        << name;
  EXPECT_EQ(sql_text(store, "SELECT sql FROM sqlite_master WHERE name = 'fts'"),
            "CREATE VIRTUAL TABLE fts USING fts5(\n  name, body, original UNINDEXED, tokenize = "
            "'porter unicode61 remove_diacritics 2'\n)");
}

TEST(OpenStore, ReopeningKeepsRowsAndAddsNoMissingColumn) {
  TempDir dir;
  std::string path = dir.file("index.db");
  {
    Store store = must_open(path);
    sql_exec(store,
             "INSERT INTO files(path, root, kind, size, mtime) VALUES('/r/a.jpg', '/r', "
             "'image', 1, 2)");
  }
  Store again = must_open(path);
  EXPECT_EQ(sql_int(again, "SELECT COUNT(*) FROM files"), 1);

  // An older files table without the root column stays as it is; the
  // statements that need the column fail with the database's message.
  std::string old_path = dir.file("old.db");
  {
    Store old = must_open(dir.file("scratch.db"));
    sql_exec(old, "ATTACH '" + old_path +
                      "' AS o; CREATE TABLE o.files(id INTEGER PRIMARY KEY, path TEXT, kind TEXT, "
                      "size INTEGER, mtime REAL, state TEXT, hash TEXT); DETACH o");
  }
  Store old = must_open(old_path);
  Result<bool> up = upsert_file(old, ScannedFile{"/r/a.jpg", "/r", 1, 2.0, FileKind::image});
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().text(), "table files has no column named root");
}

TEST(OpenStore, ANewIndexHasTheExactFormIndexAndItsVersion) {
  TempDir dir;
  Store store = must_open(dir.file("index.db"));
  EXPECT_EQ(sql_text(store, "SELECT sql FROM sqlite_master WHERE name = 'fts_exact'"),
            "CREATE VIRTUAL TABLE fts_exact USING fts5(\n  name, body, content = 'fts', "
            "tokenize = 'unicode61 remove_diacritics 2'\n)");
  EXPECT_EQ(sql_text(store, "SELECT value FROM meta WHERE key = 'schema_version'"), "3");
  // The folded text is stored once, in fts.
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'fts_exact_content'"),
            0);
}

// An index made by the build before the exact-form index: opening it fills
// the new index from the stored full-text rows, once, and loses nothing.
TEST(OpenStore, AnEarlierIndexGainsItsExactFormIndexOnceWithNothingLost) {
  TempDir dir;
  const std::string path = dir.file("index.db");
  make_earlier_index(path, "INSERT INTO meta VALUES('vector_source', 'v');" +
                               earlier_file_rows(1, "a.txt", {"standards apply", "more pages"}) +
                               earlier_file_rows(2, "b.txt", {"please standardize"}) +
                               "INSERT INTO collections VALUES(1, 'c', 'standard', 5.0);");
  {
    Store store = must_open(path);
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts"), 5);
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts_exact"), 5);
    EXPECT_EQ(sql_int(store,
                      "SELECT COUNT(*) FROM fts JOIN fts_exact e ON e.rowid = fts.rowid "
                      "WHERE e.name = fts.name AND e.body = fts.body"),
              5);
    EXPECT_EQ(sql_int(store, "SELECT rowid FROM fts_exact WHERE fts_exact MATCH '\"standardize\"'"),
              201);
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts WHERE fts MATCH '\"standardize\"'"), 2);
    EXPECT_EQ(sql_text(store, "SELECT value FROM meta WHERE key = 'schema_version'"), "3");
    EXPECT_EQ(sql_text(store, "SELECT value FROM meta WHERE key = 'vector_source'"), "v");
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM files WHERE state = 'done'"), 2);
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM segments"), 5);
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM collections"), 1);
    // Made with SQLite's default pages, it keeps them: nothing is rewritten.
    EXPECT_EQ(sql_int(store, "PRAGMA page_size"), 4096);
    // A row that only the stemmed index gets from here on (as a writer that
    // knows nothing of the exact index would add it) ...
    sql_exec(store, "INSERT INTO fts(rowid, name, body, original) VALUES(999, '', 'x', 'x')");
  }
  // ... is not copied at the next open: the fill ran once.
  {
    Store again = must_open(path);
    EXPECT_EQ(sql_int(again, "SELECT COUNT(*) FROM fts"), 6);
    EXPECT_EQ(sql_int(again, "SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'x'"), 0);
    // A fill whose version was never recorded is done again, whole.
    sql_exec(again, "DELETE FROM meta WHERE key = 'schema_version'");
  }
  Store third = must_open(path);
  EXPECT_EQ(sql_int(third, "SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'x'"), 1);
  EXPECT_EQ(sql_int(third, "SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'standards'"), 1);
  EXPECT_TRUE(third.exec("INSERT INTO fts_exact(fts_exact) VALUES('integrity-check')").ok());
  EXPECT_EQ(sql_text(third, "SELECT value FROM meta WHERE key = 'schema_version'"), "3");
}

// Rowids and bm25 scores of a MATCH on the exact index, best first, read
// through SQLite alone.
std::vector<std::pair<std::int64_t, double>> raw_exact_matches(sqlite3* db,
                                                               const std::string& match) {
  std::vector<std::pair<std::int64_t, double>> out;
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "SELECT rowid, bm25(fts_exact, 3.0, 1.0) AS r FROM fts_exact WHERE fts_exact MATCH ? "
      "ORDER BY r, rowid";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_double(st, 1));
  EXPECT_EQ(rc, SQLITE_DONE) << match << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return out;
}

// An index whose exact-form index kept its own copy of the folded text: at
// its first open that copy goes and the index is rebuilt over fts, answering
// every form of query exactly as before, row for row and score for score;
// the store's deletes and replaces then keep it in step.
TEST(OpenStore, AnExactIndexWithItsOwnCopyIsRebuiltOverTheStoredText) {
  TempDir dir;
  const std::string path = dir.file("index.db");
  make_earlier_index(
      path, "INSERT INTO meta VALUES('vector_source', 'v');" +
                earlier_file_rows(1, "alpha report.txt", {"standards apply to da lat", "more pages"}) +
                earlier_file_rows(2, "bravo.txt", {"please standardize thu muc", "abc123 x"}) +
                earlier_file_rows(3, "thu muc.txt", {"standard standard standard", "da lat"}) +
                std::string(kEarlierExactLayout));
  const std::vector<std::string> forms = {
      "\"standardize\"",           "\"standard\"",         "\"stand\"*",
      "\"standards\" OR \"more\"", "\"thu\" OR \"muc\"*",  "\"da\" \"lat\"",
      "\"da lat\"",                "name : \"thu\"",        "\"abc123\"",
      "\"abc\"*",                  "\"more\" NOT \"pages\"", "\"txt\"",
      "\"nothing\""};
  std::vector<std::vector<std::pair<std::int64_t, double>>> before;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const std::string& f : forms) before.push_back(raw_exact_matches(db, f));
    sqlite3_close(db);
  }
  EXPECT_FALSE(before[0].empty());
  Store store = must_open(path);
  EXPECT_EQ(sql_text(store, "SELECT value FROM meta WHERE key = 'schema_version'"), "3");
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'fts_exact_content'"),
            0);
  EXPECT_NE(sql_text(store, "SELECT sql FROM sqlite_master WHERE name = 'fts_exact'")
                .find("content = 'fts'"),
            std::string::npos);
  EXPECT_TRUE(store.exec("INSERT INTO fts_exact(fts_exact) VALUES('integrity-check')").ok());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (std::size_t i = 0; i < forms.size(); ++i)
      EXPECT_EQ(raw_exact_matches(db, forms[i]), before[i]) << forms[i];
    sqlite3_close(db);
  }
  // Deletes and replaces through the store keep the rebuilt index in step.
  ASSERT_TRUE(replace_segments(store, 2, "bravo.txt", {}, nlohmann::json::object(), FileState::done, 0,
                               std::nullopt, true)
                  .ok());
  Result<bool> removed = remove_file(store, "/r/thu muc.txt");
  ASSERT_TRUE(removed.ok() && *removed);
  EXPECT_TRUE(store.exec("INSERT INTO fts_exact(fts_exact) VALUES('integrity-check')").ok());
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'standardize'"),
            0);
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'thu'"), 0);
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'standards'"), 1);
}

// Beside a connection that stays open (the request server's), the log was
// copied into the database only at 1000 pages, 16 MiB of 16 KiB pages, and
// left at its largest: a run of writes keeps it near 4 MiB, and the run's
// checkpoint empties it.
TEST(OpenStore, TheWriteAheadLogStaysBoundedAndIsEmptiedByACheckpoint) {
  struct Case {
    const char* name;
    int page_size;  // 0: a new database's own
  } cases[] = {{"new database", 0}, {"earlier database of 4 KiB pages", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("index.db");
    if (c.page_size != 0) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      Store earlier(db);
      sql_exec(earlier, "PRAGMA page_size = " + std::to_string(c.page_size));
      sql_exec(earlier, "PRAGMA journal_mode = WAL");
      sql_exec(earlier, "CREATE TABLE early(x)");
    }
    Store writer = must_open(path);
    Store reader = must_open(path);  // idle, as the server between requests
    EXPECT_EQ(sql_int(reader, "PRAGMA page_size"), c.page_size != 0 ? c.page_size : 16384);
    sql_exec(writer, "CREATE TABLE bulk(b BLOB)");
    auto log_size = [&] {
      struct stat st;
      return ::stat((path + "-wal").c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    };
    std::int64_t largest = 0;
    for (int i = 0; i < 96; ++i) {  // 24 MiB in transactions of 256 KiB
      ASSERT_TRUE(writer.transaction([&]() -> Status {
        for (int j = 0; j < 4; ++j)
          if (Status s = writer.run("INSERT INTO bulk(b) VALUES(randomblob(65536))"); !s) return s;
        return {};
      }).ok());
      EXPECT_EQ(sql_int(reader, "SELECT count(*) FROM bulk"), 4 * (i + 1));
      largest = std::max(largest, log_size());
    }
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, (4 << 20) + (1 << 20)) << "the log grew to " << largest << " bytes";
    ASSERT_TRUE(checkpoint_log(writer).ok());
    EXPECT_EQ(log_size(), 0);
    EXPECT_EQ(sql_int(reader, "SELECT count(*) FROM bulk"), 384);
  }
}

TEST(OpenStore, FailureTexts) {
  TempDir dir;
  std::string blocker = dir.write("plain", "not a folder");
  std::string text_file = dir.write("notes.db", std::string(200, 'x'));
  std::string with_nul = dir.file("in") + std::string(1, '\0') + "dex.db";
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {blocker + "/sub/index.db",
       "can't open " + blocker + "/sub/index.db: unable to open database file"},
      {with_nul, "can't open " + with_nul},
      // Not a database: the open itself succeeds, the first setting fails.
      {text_file, "file is not a database"},
  };
  for (const Case& c : cases) {
    Result<Store> s = open_store(c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().text(), c.text);
  }
}

TEST_F(StoreTest, StatementBindsAndStrictColumnReads) {
  sql_exec(store, "CREATE TABLE t(a, b, c, d, e, f)");
  Result<Statement> ins = store.prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(ins.ok());
  const std::string odd_text("x\0y\xff", 4);  // a NUL and a byte that is not UTF-8
  const std::vector<std::uint8_t> bytes = {0, 1, 255};
  ASSERT_TRUE(ins->execute(nullptr, std::int64_t{INT64_MIN}, 0.25, odd_text, bytes,
                           std::vector<std::uint8_t>{})
                  .ok());
  EXPECT_EQ(store.last_insert_rowid(), 1);

  Result<Statement> sel = store.prepare("SELECT a, b, c, d, e, f, 7 FROM t");
  ASSERT_TRUE(sel.ok());
  ASSERT_TRUE(sel->step().value());
  EXPECT_TRUE(sel->column_is_null(0));
  EXPECT_EQ(sel->column_int64(1).value(), INT64_MIN);
  EXPECT_EQ(sel->column_double(2).value(), 0.25);
  EXPECT_EQ(sel->column_text(3).value(), odd_text);
  EXPECT_EQ(sel->column_blob(4).value(), bytes);
  EXPECT_FALSE(sel->column_is_null(5));  // an empty blob is not NULL
  EXPECT_TRUE(sel->column_blob(5).value().empty());
  EXPECT_EQ(sel->column_double(6).value(), 7.0);  // a real column accepts an integer

  // A value of another storage class fails with a type message.
  EXPECT_EQ(failure_text(sel->column_int64(0)), "invalid column type null at index 0, name a");
  EXPECT_EQ(failure_text(sel->column_text(0)), "invalid column type null at index 0, name a");
  EXPECT_EQ(failure_text(sel->column_int64(3)), "invalid column type text at index 3, name d");
  EXPECT_EQ(failure_text(sel->column_double(3)), "invalid column type text at index 3, name d");
  EXPECT_EQ(failure_text(sel->column_text(4)), "invalid column type blob at index 4, name e");
  EXPECT_EQ(failure_text(sel->column_blob(1)), "invalid column type integer at index 1, name b");
  EXPECT_FALSE(sel->step().value());

  Result<Statement> broken = store.prepare("SELEC 1");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text(), "near \"SELEC\": syntax error");
}

// read_row takes one out per column, in order, by the column read of its
// type; an optional stays empty for a NULL and takes any other value.
TEST_F(StoreTest, ReadRowTakesEachColumnByItsType) {
  sql_exec(store, "CREATE TABLE t(a, b, c, d, e, f)");
  const std::vector<std::uint8_t> bytes = {0, 1, 255};
  ASSERT_TRUE(
      store.run("INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)", nullptr, 5, 0.5, "x", bytes, 0).ok());
  Result<Statement> sel = store.prepare("SELECT a, b, c, d, e, f FROM t");
  ASSERT_TRUE(sel.ok());
  ASSERT_TRUE(sel->step().value());

  std::optional<std::int64_t> a = 9;
  int b = 0;
  double c = 0.0;
  std::string d;
  std::vector<std::uint8_t> e;
  bool f = true;
  ASSERT_TRUE(sel->read_row(a, b, c, d, e, f).ok());
  EXPECT_FALSE(a.has_value());
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 0.5);
  EXPECT_EQ(d, "x");
  EXPECT_EQ(e, bytes);
  EXPECT_FALSE(f);

  std::optional<double> whole;  // a real column accepts an integer
  std::optional<double> real;
  std::optional<std::string> text;
  std::span<const std::uint8_t> view;
  ASSERT_TRUE(sel->read_columns(1, whole, real, text, view).ok());
  EXPECT_EQ(whole, 5.0);
  EXPECT_EQ(real, 0.5);
  EXPECT_EQ(text, "x");
  EXPECT_EQ(std::vector<std::uint8_t>(view.begin(), view.end()), bytes);

  // The first failure is returned; the outs after it keep their values.
  std::int64_t n = 0;
  std::string kept = "kept";
  double untouched = -1.0;
  Status failed = sel->read_columns(1, n, kept, untouched);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "invalid column type real at index 2, name c");
  EXPECT_EQ(n, 5);
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(untouched, -1.0);
  EXPECT_EQ(sel->read_row(n).error().text(), "invalid column type null at index 0, name a");
}

// each_row hands over every row and ends with the first failure, whether of
// a step (a statement broken off midway) or of the caller's read.
TEST_F(StoreTest, EachRowReadsToTheEndOrToTheFirstFailure) {
  ASSERT_TRUE(store.run("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(store.run("INSERT INTO t VALUES(1), (2), (3), (4)").ok());
  auto read_all = [&](const char* sql, std::int64_t refused) {
    std::vector<std::int64_t> seen;
    Result<Statement> st = store.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    Status status = st->each_row([&]() -> Status {
      std::int64_t x = 0;
      if (Status read = st->read_row(x); !read) return read;
      if (x == refused) return Error("refused " + std::to_string(x));
      seen.push_back(x);
      return {};
    });
    return std::pair{seen, status ? std::string("ok") : status.error().text()};
  };
  // In row order, so each row is made as it is stepped to (no sorter
  // reads them all first).
  const char* plain = "SELECT x FROM t ORDER BY rowid";
  EXPECT_EQ(read_all(plain, 0), std::pair(std::vector<std::int64_t>{1, 2, 3, 4}, std::string("ok")));
  EXPECT_EQ(read_all(plain, 3), std::pair(std::vector<std::int64_t>{1, 2}, std::string("refused 3")));
  EXPECT_EQ(read_all("SELECT CASE WHEN x = 3 THEN json_extract(substr('{}', 1, x - 2), '$') ELSE x END "
                     "FROM t ORDER BY rowid", 0),
            std::pair(std::vector<std::int64_t>{1, 2}, std::string("malformed JSON")));
  EXPECT_EQ(read_all("SELECT 'text' FROM t", 0),
            std::pair(std::vector<std::int64_t>{},
                      std::string("invalid column type text at index 0, name 'text'")));
}

// The one-call forms: run binds and runs a write; scalar_int64 reads the
// first column of the first row, and says why when it cannot.
TEST_F(StoreTest, RunAndScalarInOneCall) {
  ASSERT_TRUE(store.run("CREATE TABLE t(x, y)").ok());
  ASSERT_TRUE(store.run("INSERT INTO t VALUES(?, ?), (?, ?)", 1, "a", 2, nullptr).ok());
  struct Case {
    const char* sql;
    std::optional<std::int64_t> value;
    const char* failure;
  };
  const Case cases[] = {
      {"SELECT COUNT(*) FROM t", 2, ""},
      {"SELECT x FROM t WHERE y IS NULL", 2, ""},
      {"SELECT x FROM t WHERE x > 5", std::nullopt, "no result row"},
      {"SELECT y FROM t WHERE x = 1", std::nullopt, "invalid column type text at index 0, name y"},
      {"SELEC 1", std::nullopt, "near \"SELEC\": syntax error"},
  };
  for (const Case& c : cases) {
    Result<std::int64_t> got = store.scalar_int64(c.sql);
    if (c.value) EXPECT_EQ(got.value(), *c.value) << c.sql;
    else EXPECT_EQ(failure_text(got), c.failure) << c.sql;
  }
  EXPECT_EQ(store.scalar_int64("SELECT COUNT(*) FROM t WHERE x >= ?", 2).value(), 1);
  Status refused = store.run("INSERT INTO t VALUES(?)", 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "table t has 2 columns but 1 values were supplied");
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(StoreTest, TransactionCommitsOrRollsBackWithTheFirstFailure) {
  sql_exec(store, "CREATE TABLE t(x UNIQUE)");
  Status ok = store.transaction(
      [&] { return store.exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"); });
  EXPECT_TRUE(ok.ok());
  Status failed = store.transaction([&]() -> Status {
    if (Status s = store.exec("INSERT INTO t VALUES(3)"); !s) return s;
    return store.exec("INSERT INTO t VALUES(1)");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "UNIQUE constraint failed: t.x");
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM t"), 2);  // 3 was rolled back
  EXPECT_NE(sqlite3_get_autocommit(store.handle()), 0);    // nothing left open
}

// Why read-then-write transactions begin IMMEDIATE: under WAL a deferred one
// whose snapshot went stale (another connection committed after its read)
// fails at its first write at once, whatever the busy timeout.
TEST_F(StoreTest, DeferredReadThenWriteFailsWhereImmediateHoldsTheOtherWriterOff) {
  Store other = must_open(db_path);
  sql_exec(other, "PRAGMA busy_timeout = 0");
  sql_exec(store, "CREATE TABLE t(x)");
  struct Case {
    TxMode mode;
    bool other_commits;
    bool ours_commits;
  } cases[] = {{TxMode::deferred, true, false}, {TxMode::immediate, false, true}};
  for (const Case& c : cases) {
    Status other_write;
    Status ours = store.transaction(
        [&]() -> Status {
          sql_int(store, "SELECT COUNT(*) FROM t");
          other_write = other.exec("INSERT INTO t VALUES('other')");
          return store.exec("INSERT INTO t VALUES('ours')");
        },
        c.mode);
    EXPECT_EQ(other_write.ok(), c.other_commits);
    EXPECT_EQ(ours.ok(), c.ours_commits);
    if (!ours.ok()) {
      EXPECT_EQ(ours.error().text(), "database is locked");
    }
    if (!other_write.ok()) {
      EXPECT_EQ(other_write.error().text(), "database is locked");
    }
    EXPECT_NE(sqlite3_get_autocommit(store.handle()), 0);
  }
}

// The request server notices other processes' commits through data_version.
TEST_F(StoreTest, DataVersionChangesAfterAnotherConnectionCommits) {
  Store other = must_open(db_path);
  std::int64_t before = sql_int(store, "PRAGMA data_version");
  sql_exec(store, "INSERT INTO meta(key, value) VALUES('own', 'x')");
  EXPECT_EQ(sql_int(store, "PRAGMA data_version"), before);  // own commits don't count
  sql_exec(other, "INSERT INTO meta(key, value) VALUES('theirs', 'y')");
  EXPECT_NE(sql_int(store, "PRAGMA data_version"), before);
}

}  // namespace
}  // namespace quenzo::testing
