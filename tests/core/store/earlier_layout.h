// Test help: an index database as the build before the exact-form index made
// it (the core tables with the stemmed `fts` only and no schema version),
// written with SQLite directly so nothing of today's open_store runs on it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace quenzo::testing {

inline constexpr const char* kEarlierLayout = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  root TEXT NOT NULL,
  kind TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime REAL NOT NULL,
  info TEXT NOT NULL DEFAULT '{}',
  state TEXT NOT NULL DEFAULT 'pending',
  progress INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  hash TEXT,
  indexed_at REAL
);
CREATE INDEX files_state ON files(state);
CREATE INDEX files_hash ON files(hash);
CREATE TABLE segments(
  id INTEGER PRIMARY KEY,
  file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  modality TEXT NOT NULL,
  loc REAL,
  loc_end REAL,
  excerpt TEXT,
  late INTEGER NOT NULL DEFAULT 0,
  vec BLOB
);
CREATE INDEX segments_file ON segments(file);
CREATE VIRTUAL TABLE fts USING fts5(
  name, body, original UNINDEXED, tokenize = 'porter unicode61 remove_diacritics 2'
);
CREATE TABLE collections(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  query TEXT NOT NULL,
  created REAL NOT NULL
);
)sql";

// What the build with the first exact-form index added to that layout, run
// after the rows: an FTS5 table holding its own copy of the folded text,
// filled from fts, and its schema version.
inline constexpr const char* kEarlierExactLayout = R"sql(
CREATE VIRTUAL TABLE fts_exact USING fts5(
  name, body, tokenize = 'unicode61 remove_diacritics 2'
);
INSERT INTO fts_exact(rowid, name, body) SELECT rowid, name, body FROM fts;
INSERT INTO meta(key, value) VALUES('schema_version', '2');
)sql";

// Makes the database at path with the earlier layout, then runs rows (SQL
// that fills it as that build did).
inline void make_earlier_index(const std::string& path, const std::string& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const std::string sql = std::string("PRAGMA journal_mode = WAL;") + kEarlierLayout + rows;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// One file with one full-text row per text, as the earlier build stored them
// (folded body; these texts are plain lower-case ASCII, so folding keeps
// them). The first row is the file's name row.
inline std::string earlier_file_rows(int id, const std::string& name,
                                     const std::vector<std::string>& texts) {
  const std::string f = std::to_string(id);
  std::string sql = "INSERT INTO files(id, path, root, kind, size, mtime, state) VALUES(" + f +
                    ", '/r/" + name + "', '/r', 'doc', 10, 1000, 'done');";
  const std::string name_seg = std::to_string(id * 100);
  sql += "INSERT INTO segments(id, file, kind, modality) VALUES(" + name_seg + ", " + f +
         ", 'name', 'none');";
  sql += "INSERT INTO fts(rowid, name, body, original) VALUES(" + name_seg + ", '" + name +
         "', '', '" + name + "');";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string seg = std::to_string(id * 100 + 1 + static_cast<int>(i));
    sql += "INSERT INTO segments(id, file, kind, modality, loc) VALUES(" + seg + ", " + f +
           ", 'chunk', 'none', 1);";
    sql += "INSERT INTO fts(rowid, name, body, original) VALUES(" + seg + ", '', '" + texts[i] +
           "', '" + texts[i] + "');";
  }
  return sql;
}

}  // namespace quenzo::testing
