// Test help for the search tests: a temporary index filled through the store
// (upsert_file, replace_segments) with hand-made unit vectors and full-text
// rows, and a search context over a second connection to it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/store/file_table.h"
#include "core/search/search.h"
#include "core/store/segments.h"
#include "tests/core/store/store_fixture.h"

namespace quenzo::testing {

// The unit vector along axis i.
inline std::vector<float> axis(std::size_t i) {
  std::vector<float> v(kVectorDims, 0.0f);
  v[i % kVectorDims] = 1.0f;
  return v;
}

// cos(angle) along axis a plus sin(angle) along axis b: similarity cos(angle)
// with axis a (up to half-float rounding).
inline std::vector<float> tilted(std::size_t a, std::size_t b, double angle) {
  std::vector<float> v(kVectorDims, 0.0f);
  v[a] = static_cast<float>(std::cos(angle));
  v[b] = static_cast<float>(std::sin(angle));
  return v;
}

inline Segment vector_segment(SegmentKind kind, Modality modality, std::vector<float> vec,
                              std::optional<double> loc = std::nullopt) {
  Segment s;
  s.kind = kind;
  s.modality = modality;
  s.vec = std::move(vec);
  s.loc = loc;
  return s;
}

inline Segment text_segment(SegmentKind kind, std::string text,
                            std::optional<double> loc = std::nullopt) {
  Segment s;
  s.kind = kind;
  s.modality = Modality::none;
  s.text = std::move(text);
  s.loc = loc;
  return s;
}

class SearchTest : public StoreTest {
 protected:
  // A file row with its segments stored (state done); gives the file id.
  std::int64_t add_indexed(const std::string& path, FileKind kind, std::vector<Segment> segments,
                           double mtime = 1000.0,
                           nlohmann::json info = nlohmann::json::object()) {
    const std::int64_t id = add_file(path, kind, 10, mtime);
    const std::string name = path.substr(path.rfind('/') + 1);
    Status s = replace_segments(store, id, name, segments, info, FileState::done, 0, std::nullopt, true);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
    return id;
  }

  // A context over its own connection, with everything loaded.
  std::unique_ptr<SearchContext> context(Pool* pool = nullptr, bool load = true) {
    Result<std::unique_ptr<SearchContext>> ctx =
        new_search_context(must_open(db_path), load, pool, people_loader);
    EXPECT_TRUE(ctx.ok()) << (ctx.ok() ? "" : ctx.error().text());
    return ctx.ok() ? std::move(*ctx) : nullptr;
  }

  // What the contexts read their people map with; none gives no people.
  PeopleLoader people_loader;

  // The faces tables of the people subsystem, as far as search reads them.
  void add_people_tables() {
    sql_exec(store,
             "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
             "CREATE TABLE faces(id INTEGER PRIMARY KEY, file INTEGER NOT NULL, person INTEGER)");
  }
  void add_face(std::int64_t file, std::optional<std::int64_t> person) {
    Result<Statement> st = store.prepare("INSERT INTO faces(file, person) VALUES(?, ?)");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->execute(file, person).ok());
  }
  std::int64_t add_person(const std::string& name) {
    Result<Statement> st = store.prepare("INSERT INTO people(name) VALUES(?)");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->execute(name).ok());
    return store.last_insert_rowid();
  }
};

}  // namespace quenzo::testing
