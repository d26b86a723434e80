// A files row set back to pending because its file changed loses its faces
// and its face-scan mark, so the next face scan looks at the new picture.
#include <gtest/gtest.h>

#include "core/store/file_table.h"
#include "faces/face_tables.h"
#include "tests/faces/face_pass_fixture.h"

namespace quenzo {
namespace {

using testing::axis_vector;
using testing::FaceStore;

struct Rescan : ::testing::Test {
  // Two scanned pictures with a face each, as a walk found them.
  void SetUp() override {
    ASSERT_TRUE(sync_scan(db.store, {"/r"}, {a, b}, false, {}, nullptr, forget_face_scans));
    for (std::int64_t f : {id_of(a), id_of(b)}) {
      db.add_face(f, axis_vector(0), db.add_person("P" + std::to_string(f)), true);
      EXPECT_TRUE(db.store.exec("INSERT INTO face_scans(file) VALUES(" + std::to_string(f) + ")"));
    }
  }
  std::int64_t id_of(const ScannedFile& f) {
    return db.count("SELECT id FROM files WHERE path = '" + f.path + "'");
  }
  std::int64_t faces_and_marks(const ScannedFile& f) {
    const std::string id = std::to_string(id_of(f));
    return db.count("SELECT (SELECT COUNT(*) FROM faces WHERE file = " + id + ") + "
                    "(SELECT COUNT(*) FROM face_scans WHERE file = " + id + ")");
  }

  FaceStore db;
  ScannedFile a{"/r/a.jpg", "/r", 10, 100.0, FileKind::image};
  ScannedFile b{"/r/b.jpg", "/r", 10, 100.0, FileKind::image};
};

TEST_F(Rescan, WalkThatFindsAChangedFile) {
  ScannedFile changed = a;
  changed.size = 11;
  auto counts = sync_scan(db.store, {"/r"}, {changed, b}, false, {}, nullptr, forget_face_scans);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->changed, 1);
  EXPECT_EQ(faces_and_marks(a), 0);
  EXPECT_EQ(faces_and_marks(b), 2);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM people"), 2);  // people stay
}

TEST_F(Rescan, SinglePathThatChanged) {
  ScannedFile same = b;
  same.mtime += 0.5;  // within the second: not a change
  ASSERT_TRUE(upsert_file(db.store, same, nullptr, forget_face_scans));
  EXPECT_EQ(faces_and_marks(b), 2);
  ScannedFile changed = b;
  changed.mtime += 60;
  auto reset = upsert_file(db.store, changed, nullptr, forget_face_scans);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(*reset);
  EXPECT_EQ(faces_and_marks(b), 0);
  EXPECT_EQ(faces_and_marks(a), 2);
}

// A picture whose time alone moved is hashed: with its old content it keeps
// its faces, with new content it loses them as any changed picture does.
TEST_F(Rescan, TimeMovedKeepsFacesUnlessTheContentChanged) {
  ASSERT_TRUE(db.store.exec("UPDATE files SET state = 'done', hash = 'old'"));
  ScannedFile moved_a = a, moved_b = b;
  moved_a.mtime += 60;
  moved_b.mtime += 60;
  const ContentHasher hasher = [&](const std::string& path, std::int64_t) {
    return std::optional<std::string>(path == a.path ? "new" : "old");
  };
  auto counts = sync_scan(db.store, {"/r"}, {moved_a, moved_b}, false, {}, hasher, forget_face_scans);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->changed, 1);
  EXPECT_EQ(faces_and_marks(a), 0);
  EXPECT_EQ(faces_and_marks(b), 2);
}

TEST(RescanWithoutFaceTables, ChangesStillApply) {
  testing::TempDir dir;
  Store store = testing::must_open(dir.file("index.db"));
  ScannedFile f{"/r/a.jpg", "/r", 10, 100.0, FileKind::image};
  ASSERT_TRUE(sync_scan(store, {"/r"}, {f}, false, {}, nullptr, forget_face_scans));
  f.size = 12;
  auto counts = sync_scan(store, {"/r"}, {f}, false, {}, nullptr, forget_face_scans);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->changed, 1);
  f.size = 13;
  auto reset = upsert_file(store, f, nullptr, forget_face_scans);
  ASSERT_TRUE(reset) << reset.error().text();
  EXPECT_TRUE(*reset);
}

}  // namespace
}  // namespace quenzo
