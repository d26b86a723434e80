/*
 * Runs the face scan over a temporary store and checks what it leaves there. Pictures go in
 * through FaceStore, face_scan_in reads the images that have no face_scans row, and the tests
 * compare the count it returns, the rows it wrote and the JSON lines it printed. Naming by
 * likeness follows the reading, so some tests plant a named face and an unnamed twin to see
 * whether that step ran. The later tests call the pieces directly: slice sizes, parallel detection
 * and assign_people. Each test builds its own store, so they share no rows.
 */
#include "faces/face_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "faces/likeness.h"
#include "tests/faces/face_pass_fixture.h"

namespace quenzo {
namespace {

using testing::axis_vector;
using testing::FaceStore;
using testing::kBlue;
using testing::kViolet;
using testing::mixed_vector;
using testing::no_face;
using testing::one_face;
using testing::TinyModels;

// Splits captured output into one JSON value per line. json::parse throws on anything else, so a
// stray print or a blank line during a scan fails the test; empty output gives an empty vector.
std::vector<nlohmann::json> lines_of(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

struct ScanRun {
  // Starts as an error so that a run which never got its result can't pass for a scan that read 0
  // pictures.
  Result<std::int64_t> read = Error("not run");
  std::vector<nlohmann::json> events;
};

// Runs one scan with stdout captured. The stop flag is set before the scan begins or not at all,
// since it can't change while the scan runs.
ScanRun scan(FaceStore& db, const std::string& models, bool stop = false) {
  const std::atomic<bool> flag{stop};
  ::testing::internal::CaptureStdout();
  ScanRun run;
  run.read = face_scan_in(db.store, flag, models);
  // Fetching the text also ends the capture. gtest allows one stdout capture at a time, so this
  // has to happen before scan() is called again.
  run.events = lines_of(::testing::internal::GetCapturedStdout());
  return run;
}

TEST(FaceScan, StoresFacesAndMarksEveryImageOnce) {
  TinyModels tiny;
  FaceStore db;
  const auto blue = db.add_picture("blue.png", one_face(kBlue));
  const auto two = db.add_picture("two.png", testing::squares_picture(96, 96, {{0, 0, 32, kBlue}, {64, 64, 32, kViolet}}));
  const auto none = db.add_picture("none.png", no_face());
  const auto failed = db.add_picture("failed.png", one_face(kBlue), "image", "failed");
  const auto shot = db.add_picture("shot.png", one_face(kBlue), "screenshot");
  // The file exists but its bytes don't decode, which tests a failed decode rather than a missing
  // file.
  db.dir.write("broken.png", "not a picture at all");
  const auto broken = db.add_file(db.dir.file("broken.png"));

  const ScanRun run = scan(db, tiny.folder());
  ASSERT_TRUE(run.read) << run.read.error().text();
  // Six rows less the screenshot: blue, two, none, failed and broken. The count is of pictures
  // looked at, not of faces found.
  EXPECT_EQ(*run.read, 5);
  const auto faces_of = [&](std::int64_t f) {
    return db.count("SELECT COUNT(*) FROM faces WHERE file = " + std::to_string(f));
  };
  EXPECT_EQ(faces_of(blue), 1);
  EXPECT_EQ(faces_of(two), 2);
  EXPECT_EQ(faces_of(none), 0);
  EXPECT_EQ(faces_of(failed), 1);  // the indexing state does not matter
  EXPECT_EQ(faces_of(broken), 0);
  EXPECT_EQ(faces_of(shot), 0);
  // An undecodable picture is marked like one without faces, never a screenshot.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM face_scans WHERE file = " + std::to_string(broken)), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM face_scans WHERE file = " + std::to_string(shot)), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM face_scans"), 5);
  // There are no people in this store, so likeness has nobody to name, and new faces must come in
  // unnamed and not fixed.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM faces WHERE person IS NOT NULL OR fixed != 0"), 0);
  // 128 floats of 4 bytes each.
  EXPECT_EQ(db.count("SELECT length(vec) FROM faces LIMIT 1"), 512);

  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0], (nlohmann::json{{"event", "deepening"}, {"total", 5}}));
  // Five pictures fit in one chunk, so there is one progress line for all of them. It carries the
  // path of the chunk's last picture, and broken.png was added last.
  EXPECT_EQ(run.events[1], (nlohmann::json{{"event", "file"}, {"done", 5}, {"total", 5},
                                           {"path", db.dir.file("broken.png")}}));

  // A second pass finds nothing left, loads nothing and prints nothing.
  const ScanRun again = scan(db, db.dir.file("no-models-here"));
  ASSERT_TRUE(again.read) << again.read.error().text();
  EXPECT_EQ(*again.read, 0);
  EXPECT_TRUE(again.events.empty());
}

TEST(FaceScan, ThirtyThreePicturesAreTwoChunks) {
  TinyModels tiny;
  FaceStore db;
  for (int i = 0; i < 33; ++i) db.add_picture("p" + std::to_string(i) + ".png", i % 2 ? one_face(kViolet) : no_face());
  const ScanRun run = scan(db, tiny.folder());
  ASSERT_TRUE(run.read) << run.read.error().text();
  EXPECT_EQ(*run.read, 33);
  // One opening line, then one line per chunk: 32 pictures and the 1 left over.
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[1]["done"], 32);
  // Pictures are taken in the order they were added: p31 is the thirty-second. Sorted by path,
  // p8.png would stand here.
  EXPECT_EQ(run.events[1]["path"], db.dir.file("p31.png"));
  EXPECT_EQ(run.events[2]["done"], 33);
  EXPECT_EQ(run.events[2]["total"], 33);
}

// The unnamed face is an exact copy of Ann's, so it would take her name if likeness ran. It stays
// at -1, which person_of gives for no person. The models folder doesn't exist, and that is no
// error because the only picture is already marked.
TEST(FaceScan, NothingToScanRunsNoLikeness) {
  FaceStore db;
  const auto pic = db.add_file("/x.png");
  EXPECT_TRUE(db.store.exec("INSERT INTO face_scans(file) VALUES(" + std::to_string(pic) + ")"));
  const auto ann = db.add_person("Ann");
  db.add_face(pic, axis_vector(0), ann);
  const auto free = db.add_face(pic, axis_vector(0));
  const ScanRun run = scan(db, db.dir.file("missing"));
  ASSERT_TRUE(run.read) << run.read.error().text();
  EXPECT_EQ(*run.read, 0);
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(db.person_of(free), -1);
}

// One picture is waiting, so the scan starts and prints its opening line, then stops before
// reading. Ann's unnamed copy still gets her name, and the picture stays unmarked for the next
// scan.
TEST(FaceScan, StopBeforeTheFirstChunkStillRunsLikeness) {
  TinyModels tiny;
  FaceStore db;
  const auto pic = db.add_picture("a.png", one_face(kBlue));
  const auto ann = db.add_person("Ann");
  db.add_face(pic, axis_vector(0), ann);
  const auto free = db.add_face(pic, axis_vector(0));
  const ScanRun run = scan(db, tiny.folder(), true);
  ASSERT_TRUE(run.read) << run.read.error().text();
  EXPECT_EQ(*run.read, 0);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0]["event"], "deepening");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM face_scans"), 0);
  EXPECT_EQ(db.person_of(free), ann);
}

// A network that fails is not the pictures' fault: the pass ends with the
// error and the chunk stays unscanned, to be tried again.
TEST(FaceScan, RuntimeFailureLeavesTheChunkUnscanned) {
  testing::DetectorFixture broken;
  broken.drop_box_16 = true;
  TinyModels tiny(broken);
  FaceStore db;
  db.add_picture("a.png", one_face(kBlue));
  db.add_picture("b.png", no_face());
  const ScanRun run = scan(db, tiny.folder());
  ASSERT_FALSE(run.read);
  EXPECT_NE(run.read.error().text().find("the face detector's outputs aren't the expected ones"), std::string::npos);
  // b.png holds no face, yet it has no mark either: a failed network must not be recorded as a
  // picture without faces.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM face_scans"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM faces"), 0);
}

// One waiting picture is enough to need the models. They are loaded before the opening line is
// printed, so a reader of the events sees no pass begin that can't go on.
TEST(FaceScan, MissingModelsFailBeforeAnyEvent) {
  FaceStore db;
  db.add_picture("a.png", one_face(kBlue));
  const ScanRun run = scan(db, db.dir.file("no-models"));
  ASSERT_FALSE(run.read);
  EXPECT_EQ(run.read.error().message(), "can't read face_detection_yunet_2023mar.onnx");
  EXPECT_TRUE(run.events.empty());
}

// The values fit rows / 8 rounded up, with a least value of 1. 33 rows give slices of 5: six full
// ones and one of 3. With 0 rows the slice is still 1, so it is not a step of zero.
TEST(FaceScan, SlicesFollowTheChunkSize) {
  // rows -> rows per thread: 5 threads of one, 8 of four, 5 of two.
  for (auto [rows, slice] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}, {5, 1}, {8, 1}, {9, 2}, {32, 4}, {33, 5}})
    EXPECT_EQ(face_slice_size(rows), slice) << rows;
}

// Nine rows make slices of two, so the results come from five pieces that must be joined in row
// order. Pictures 0, 3 and 6 have no face, and a slice out of place would show in the hit counts.
TEST(FaceScan, ParallelDetectionKeepsRowOrder) {
  TinyModels tiny;
  const FaceModels models = tiny.load();
  FaceStore db;
  for (int i = 0; i < 9; ++i) db.add_picture("p" + std::to_string(i) + ".png", i % 3 ? one_face(kBlue) : no_face());
  auto rows = read_unscanned_rows(db.store);
  ASSERT_TRUE(rows);
  auto parallel = detect_faces_parallel(*rows, models);
  auto single = detect_faces_in_files(*rows, models);
  ASSERT_TRUE(parallel && single);
  ASSERT_EQ(parallel->size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ((*parallel)[i].file, (*rows)[i].file);
    EXPECT_EQ((*parallel)[i].hits.size(), i % 3 ? 1u : 0u);
    ASSERT_EQ((*parallel)[i].hits.size(), (*single)[i].hits.size());
    if (!(*single)[i].hits.empty()) {
      // Compared exactly, not nearly: splitting the work must not change a single bit of a vector.
      EXPECT_EQ((*parallel)[i].hits[0].vector, (*single)[i].hits[0].vector);
    }
  }
}

TEST(AssignPeople, NoReferencesChangeNothing) {
  FaceStore db;
  const auto f = db.add_file("/a.png");
  db.add_face(f, axis_vector(0));
  auto n = assign_people(db.store);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
}

// Named faces, fixed or not, are the references. An unnamed face that isn't fixed takes the person
// of its best reference if the likeness is at least 0.42.
TEST(AssignPeople, ThresholdTiesFixedAndFreshNames) {
  FaceStore db;
  const auto f = db.add_file("/a.png");
  const auto ann = db.add_person("Ann");
  const auto bob = db.add_person("Bob");
  db.add_face(f, axis_vector(0), ann);               // reference on axis 0
  db.add_face(f, axis_vector(0), bob, true);          // same likeness, later: wins ties
  db.add_face(f, axis_vector(5), ann);
  // Its likeness to axis 0 is exactly the threshold, which is enough. Ann and Bob tie there, and
  // Bob's later face wins.
  const auto at = db.add_face(f, mixed_vector(0, 9, 0.42f));
  const auto below = db.add_face(f, mixed_vector(5, 20, 0.4199f));
  // An exact copy of a reference, but fixed without a name: someone took the name away, so
  // likeness must leave it alone.
  const auto fixed = db.add_face(f, axis_vector(0), std::nullopt, true);
  const auto near_at = db.add_face(f, axis_vector(9));  // like `at`, not like any reference
  auto n = assign_people(db.store);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(db.person_of(at), bob);
  EXPECT_EQ(db.person_of(below), -1);
  EXPECT_EQ(db.person_of(fixed), -1);
  // `at` took a name in this call, so it was no reference for `near_at`.
  EXPECT_EQ(db.person_of(near_at), -1);
  auto next = assign_people(db.store);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 1);
  // Now `at` is a reference for Bob. Most of its length lies on axis 9, about 0.91 for a unit
  // vector, well over 0.42. Names can thus spread by one step with each call.
  EXPECT_EQ(db.person_of(near_at), bob);
}

}  // namespace
}  // namespace quenzo
