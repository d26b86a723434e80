/*
 * Checks the tables behind the face scan and the functions that read and clear them. The fixture
 * adds the face schema to an opened store and puts in three files rows, which faces and scan marks
 * refer to. Tests then write rows with plain SQL or add_face and look at what the foreign keys,
 * read_face_rows and forget_face_scans make of them. Two tests do without the fixture: one needs
 * no store, the other needs a store without face tables.
 */
#include "faces/face_tables.h"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.h"

namespace quenzo {
namespace {

using testing::sql_exec;
using testing::sql_int;
using testing::sql_text;

class FaceTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before any face row is written. The files table is already there from
    // must_open, and the face tables refer to it.
    ASSERT_TRUE(ensure_face_schema(store_)) << "schema";
    for (int i = 1; i <= 3; ++i)
      sql_exec(store_, "INSERT INTO files(id, path, root, kind, size, mtime) VALUES(" + std::to_string(i) +
                           ", '/p/" + std::to_string(i) + ".jpg', '/p', 'image', 1, 0)");
  }

  // A face row with a vector of `bytes` bytes (0x00 ... repeating).
  void add_face(std::int64_t id, std::int64_t file, std::size_t bytes, const std::string& person = "NULL",
                int fixed = 0) {
    // The person goes into the SQL text because it is either the word NULL or an id; the other
    // varying values are bound.
    auto st = store_.prepare(
        "INSERT INTO faces(id, file, x, y, w, h, score, vec, person, fixed) VALUES(?, ?, 0.1, 0.2, 0.3, 0.4, 0.9, ?, " +
        person + ", ?)");
    ASSERT_TRUE(st);
    std::vector<std::uint8_t> blob(bytes);
    // Every fourth byte is 0x3f and the rest are 0, so each whole group of four reads back as 0.5.
    for (std::size_t i = 0; i < bytes; ++i) blob[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0x3f : 0);
    ASSERT_TRUE(st->execute(id, file, blob, fixed));
  }

  // Declared before store_, whose path comes from it. Members are destroyed in reverse, so the
  // store closes before its folder goes.
  testing::TempDir dir_;
  Store store_ = testing::must_open(dir_.file("index.db"));
};

TEST_F(FaceTables, SchemaAsStoredAndIdempotent) {
  EXPECT_EQ(kFaceSchema[0], '\n');
  // SQLite keeps the text of a CREATE statement, spacing and SQL comment included, so even a
  // change of layout in the schema fails here.
  EXPECT_EQ(sql_text(store_, "SELECT sql FROM sqlite_master WHERE name = 'faces'"),
            "CREATE TABLE faces(\n"
            "    id INTEGER PRIMARY KEY,\n"
            "    file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,\n"
            "    x REAL NOT NULL, y REAL NOT NULL, w REAL NOT NULL, h REAL NOT NULL,\n"
            "    score REAL NOT NULL,\n"
            "    vec BLOB NOT NULL,\n"
            "    person INTEGER REFERENCES people(id) ON DELETE SET NULL,\n"
            "    -- 1: someone gave this face its name by hand (or took it away): it isn't renamed by likeness.\n"
            "    fixed INTEGER NOT NULL DEFAULT 0\n"
            ")");
  EXPECT_EQ(sql_text(store_, "SELECT sql FROM sqlite_master WHERE name = 'people'"),
            "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created REAL NOT NULL)");
  EXPECT_EQ(sql_text(store_, "SELECT sql FROM sqlite_master WHERE name = 'faces_file'"),
            "CREATE INDEX faces_file ON faces(file)");
  EXPECT_EQ(sql_text(store_, "SELECT sql FROM sqlite_master WHERE name = 'face_scans'"),
            "CREATE TABLE face_scans(file INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE)");

  // A row is put in before the schema runs again: had the second run dropped and remade the
  // tables, their text would match but the count would be 0.
  add_face(1, 1, 512);
  const std::string before = sql_text(store_, "SELECT group_concat(sql, '|') FROM sqlite_master");
  ASSERT_TRUE(ensure_face_schema(store_));
  EXPECT_EQ(sql_text(store_, "SELECT group_concat(sql, '|') FROM sqlite_master"), before);
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM faces"), 1);
}

// The two deletes act differently. Removing a file takes its faces and scan mark along, while
// removing a person only empties the person column and keeps the face.
TEST_F(FaceTables, FilesCascadeAndPeopleSetNull) {
  sql_exec(store_, "INSERT INTO people(id, name, created) VALUES(7, 'Ann', 1.5)");
  add_face(1, 1, 512, "7", 1);
  add_face(2, 2, 512, "7", 0);
  sql_exec(store_, "INSERT INTO face_scans(file) VALUES(1), (2)");
  sql_exec(store_, "DELETE FROM files WHERE id = 1");
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM faces WHERE file = 1"), 0);
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM face_scans WHERE file = 1"), 0);
  // The fixed face went with file 1, so another is made on file 3 from face 2's vector. Deleting
  // the person then meets a face of each kind, and neither may have its fixed value changed.
  sql_exec(store_, "INSERT INTO faces(id, file, x, y, w, h, score, vec, person, fixed) "
                   "SELECT 3, 3, 0, 0, 0, 0, 1, vec, 7, 1 FROM faces WHERE id = 2");
  sql_exec(store_, "DELETE FROM people WHERE id = 7");
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM faces WHERE person IS NULL"), 2);
  EXPECT_EQ(sql_int(store_, "SELECT fixed FROM faces WHERE id = 2"), 0);
  EXPECT_EQ(sql_int(store_, "SELECT fixed FROM faces WHERE id = 3"), 1);
}

TEST(FaceVectors, FourBytesLittleEndianEach) {
  const std::vector<float> v = {1.0f, -2.0f};
  // 1.0 is 0x3f800000 and -2.0 is 0xc0000000, each with the low byte first.
  EXPECT_EQ(encode_face_vector(v), std::vector<std::uint8_t>({0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0}));
  const std::vector<std::uint8_t> blob = {0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 1, 2, 3};
  EXPECT_EQ(decode_face_vector(blob), v);  // trailing 3 bytes ignored
}

// The reader counts whole values, not bytes. 508 bytes are 127 values, 516 are 129 and 0 are none,
// so those rows are skipped without an error. 513 bytes are 128 values and one spare byte, so face
// 4 is kept.
TEST_F(FaceTables, ReaderSkipsVectorsThatAreNot128Values) {
  sql_exec(store_, "INSERT INTO people(id, name, created) VALUES(4, 'Bo', 0)");
  add_face(1, 1, 512, "4", 2);
  add_face(2, 1, 508);
  add_face(3, 2, 516);
  add_face(4, 2, 513);
  add_face(5, 3, 0);
  auto rows = read_face_rows(store_);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, 1);
  EXPECT_EQ((*rows)[0].file, 1);
  EXPECT_EQ((*rows)[0].person, 4);
  // Stored as 2, so it isn't only the value 1 that reads as true.
  EXPECT_TRUE((*rows)[0].fixed);
  ASSERT_EQ((*rows)[0].vec.size(), 128u);
  EXPECT_EQ((*rows)[0].vec[0], 0.5f);  // 00 00 00 3f
  EXPECT_EQ((*rows)[1].id, 4);
  EXPECT_FALSE((*rows)[1].person);
  EXPECT_FALSE((*rows)[1].fixed);
}

// A missing table is an error for the reader but not for forget_face_scans, which can therefore be
// called on a store where no face scan ever ran.
TEST(FaceTablesMissing, ReaderFailsWithoutTheTable) {
  testing::TempDir dir;
  Store store = testing::must_open(dir.file("index.db"));
  auto rows = read_face_rows(store);
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().text().find("no such table"), std::string::npos);
  // Forgetting a picture's scan needs no face tables at all.
  EXPECT_TRUE(forget_face_scans(store, {1}));
}

// A picture whose file changed is scanned again: its faces and its scan
// mark go, and those of other pictures stay.
TEST_F(FaceTables, ChangedPictureLosesItsFacesAndScanMark) {
  add_face(1, 1, 512);
  add_face(2, 1, 512);
  add_face(3, 2, 512);
  sql_exec(store_, "INSERT INTO face_scans(file) VALUES(1), (2), (3)");
  // Called here inside the caller's transaction, and in the test above without one; it has to work
  // both ways.
  ASSERT_TRUE(store_.transaction([&] { return forget_face_scans(store_, {1}); }));
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM faces WHERE file = 1"), 0);
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM face_scans WHERE file = 1"), 0);
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM faces"), 1);
  EXPECT_EQ(sql_int(store_, "SELECT COUNT(*) FROM face_scans"), 2);
}

}  // namespace
}  // namespace quenzo
