// Test help for the store tests: a fresh index database in a temporary
// folder, and one-value SQL reads that fail the test on any error.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/store/file_table.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {

inline Store must_open(const std::string& path) {
  Result<Store> s = open_store(path);
  if (!s) {
    std::fprintf(stderr, "open_store %s: %s\n", path.c_str(), s.error().text().c_str());
    std::abort();
  }
  return std::move(*s);
}

// The first column of the first row as an integer (-1 and a test failure
// when there is none or the query fails).
inline std::int64_t sql_int(Store& store, const std::string& sql) {
  Result<Statement> st = store.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().text();
    return -1;
  }
  Result<bool> row = st->step();
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": no row";
    return -1;
  }
  Result<std::int64_t> v = st->column_int64(0);
  if (!v) ADD_FAILURE() << sql << ": " << v.error().text();
  return v ? *v : -1;
}

// The first column of the first row as text ("<none>" when there is no row
// or the value is not text).
inline std::string sql_text(Store& store, const std::string& sql) {
  Result<Statement> st = store.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().text();
    return "<none>";
  }
  Result<bool> row = st->step();
  if (!row || !*row) return "<none>";
  Result<std::string> v = st->column_text(0);
  return v ? *v : "<none>";
}

inline void sql_exec(Store& store, const std::string& sql) {
  Status s = store.exec(sql);
  ASSERT_TRUE(s.ok()) << sql << ": " << s.error().text();
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db_path = dir.file("index.db");
  Store store = must_open(db_path);

  // Adds a pending row and gives its id.
  std::int64_t add_file(const std::string& path, FileKind kind = FileKind::image,
                        std::int64_t size = 10, double mtime = 1000.0,
                        const std::string& root = "/r") {
    Result<bool> added = upsert_file(store, ScannedFile{path, root, size, mtime, kind});
    EXPECT_TRUE(added.ok() && *added) << path;
    Result<std::optional<FileRow>> row = file_by_path(store, path);
    EXPECT_TRUE(row.ok() && row->has_value()) << path;
    return row.ok() && row->has_value() ? (*row)->id : -1;
  }
};

}  // namespace quenzo::testing
