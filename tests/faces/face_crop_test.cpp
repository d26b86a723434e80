/*
 * Checks that a face is cut out of its picture as a square and kept as a file that later calls
 * reuse. Each test has its own folder and index database, fills them with a picture, its files row
 * and a face row, and then asks for the crop by face number. The reply is JSON whose crop field is
 * a path, or null on failure, so the tests read the saved file back to judge its size and colour.
 */
#include "faces/face_crop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/readers/pictures/pictures.h"
#include "faces/face_tables.h"
#include "tests/support/scoped_env.h"
#include "tests/core/store/store_fixture.h"
#include "tests/support/image_maker.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using testing::sql_exec;

class FaceCrops : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_face_schema(store_)); }

  // A picture file of the given size as files row `file`, with pixel colour
  // telling its column and row (so a cut can be checked where it came from).
  void add_picture(std::int64_t file, std::size_t w, std::size_t h) {
    const std::string path = dir_.file("pic" + std::to_string(file) + ".png");
    testing::write_png(path, testing::make_image(w, h, 3, 8, [](std::size_t x, std::size_t y, std::uint16_t* p) {
                         // Integer division keeps this within a byte for pictures up to 1000
                         // pixels wide or high: column 999 gives 254.
                         p[0] = static_cast<std::uint16_t>(x * 255 / 1000);
                         p[1] = static_cast<std::uint16_t>(y * 255 / 1000);
                         p[2] = 60;
                       }));
    sql_exec(store_, "INSERT INTO files(id, path, root, kind, size, mtime) VALUES(" + std::to_string(file) + ", '" +
                         path + "', '/', 'image', 1, 0)");
  }
  void add_face(std::int64_t id, std::int64_t file, double x, double y, double w, double h) {
    // The caller chooses the id, so a test can use a number twice. The box is in fractions of the
    // picture, and the vector is one zero byte because no faces are compared here.
    auto st = store_.prepare("INSERT INTO faces(id, file, x, y, w, h, score, vec) VALUES(?, ?, ?, ?, ?, ?, 0.9, x'00')");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->execute(id, file, x, y, w, h));
  }
  nlohmann::json crop(std::int64_t face, std::optional<std::string> name = std::nullopt) {
    return face_crop_in(folder_, store_, face, name);
  }
  // The saved crop's size, or 0 x 0.
  std::pair<std::size_t, std::size_t> saved_size(const nlohmann::json& reply) {
    if (!reply["crop"].is_string()) return {0, 0};
    auto p = load_image(reply["crop"].get<std::string>());
    return p ? std::pair{p->width, p->height} : std::pair<std::size_t, std::size_t>{0, 0};
  }
  std::size_t files_in_folder() {
    std::size_t n = 0;
    // The folder may not exist before the first crop, and directory_iterator throws on a missing
    // path.
    if (fs::exists(folder_))
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++n;
    return n;
  }

  // Must stay the first member: store_ and folder_ take their paths from it while they are built.
  testing::TempDir dir_;
  Store store_ = testing::must_open(dir_.file("index.db"));
  std::string folder_ = dir_.file("Cache/faces");
};

TEST_F(FaceCrops, SquareOneAndAHalfTimesTheFace) {
  add_picture(1, 1000, 1000);
  // A 100-pixel box centred on 500 gives a side of 150, from 425 to 575.
  add_face(1, 1, 0.45, 0.45, 0.1, 0.1);
  // A 500-pixel box would give a side of 750, which is saved reduced to 192.
  add_face(2, 1, 0.25, 0.25, 0.5, 0.5);
  // The longer side, 100, sets the square: 150 around column 975 runs from 900 to 1050 and is cut
  // at 1000, leaving 100 columns.
  add_face(3, 1, 0.95, 0.45, 0.05, 0.1);  // touches the right edge
  // The square would start at -25, so it moves to 0 and keeps its full 150.
  add_face(4, 1, 0.0, 0.0, 0.1, 0.1);     // top-left: shifted inwards
  const nlohmann::json small = crop(1, "Ann");
  EXPECT_EQ(small["face"], 1);
  EXPECT_EQ(small["name"], "Ann");
  ASSERT_TRUE(small["crop"].is_string());
  EXPECT_EQ(fs::path(small["crop"].get<std::string>()).parent_path(), fs::path(folder_));
  EXPECT_EQ(saved_size(small), (std::pair<std::size_t, std::size_t>{150, 150}));
  auto picture = load_image(small["crop"].get<std::string>());
  ASSERT_TRUE(picture);
  // The cut starts at column and row 425: red and green near 425 * 255 / 1000.
  EXPECT_NEAR(picture->rgb[0], 108, 4);
  // The tolerance is needed because crops are saved as JPEG, which doesn't keep exact values.
  EXPECT_NEAR(picture->rgb[1], 108, 4);
  EXPECT_EQ(saved_size(crop(2)), (std::pair<std::size_t, std::size_t>{192, 192}));
  EXPECT_EQ(saved_size(crop(3)), (std::pair<std::size_t, std::size_t>{100, 150}));
  EXPECT_EQ(saved_size(crop(4)), (std::pair<std::size_t, std::size_t>{150, 150}));
}

TEST_F(FaceCrops, ExistingFileIsUsedEvenWithoutItsPicture) {
  add_picture(1, 200, 100);
  add_face(1, 1, 0.2, 0.2, 0.3, 0.3);
  const nlohmann::json first = crop(1);
  ASSERT_TRUE(first["crop"].is_string());
  // With the source gone no new cut is possible, so an equal reply must come from the saved file.
  fs::remove(dir_.file("pic1.png"));
  EXPECT_EQ(crop(1), first);
  EXPECT_EQ(files_in_folder(), 1u);  // no temporary left behind
}

TEST_F(FaceCrops, FailuresGiveNullAndTheNextCallTriesAgain) {
  const nlohmann::json none = crop(99);
  EXPECT_EQ(none, nlohmann::json({{"face", 99}, {"name", nullptr}, {"crop", nullptr}}));

  // The row is written by hand because add_picture would also write a valid picture.
  sql_exec(store_, "INSERT INTO files(id, path, root, kind, size, mtime) VALUES(5, '" + dir_.file("pic5.png") +
                       "', '/', 'image', 1, 0)");
  add_face(1, 5, 0.1, 0.1, 0.2, 0.2);
  dir_.write("pic5.png", "not a picture");
  EXPECT_TRUE(crop(1, "Bo")["crop"].is_null());
  EXPECT_EQ(crop(1, "Bo")["name"], "Bo");
  // A failure leaves nothing on disk that could pass for a finished crop on the next call.
  EXPECT_EQ(files_in_folder(), 0u);
  // Only the file's content changes, not its rows, and the same face now succeeds.
  testing::write_png(dir_.file("pic5.png"), testing::solid_image(50, 50, {1, 2, 3}));
  EXPECT_TRUE(crop(1)["crop"].is_string());
}

// Face numbers are given again after the highest face goes; a face with a
// reused number in another picture or at another box gets its own crop.
TEST_F(FaceCrops, ReusedFaceNumberNeverShowsTheOldCrop) {
  add_picture(1, 400, 400);
  add_picture(2, 400, 400);
  add_face(7, 1, 0.1, 0.1, 0.2, 0.2);
  const std::string old_crop = crop(7)["crop"].get<std::string>();
  sql_exec(store_, "DELETE FROM faces WHERE id = 7");
  // The number and box are the same as before, so only the files row can tell the two crops apart.
  add_face(7, 2, 0.1, 0.1, 0.2, 0.2);
  const std::string other_file = crop(7)["crop"].get<std::string>();
  EXPECT_NE(other_file, old_crop);
  sql_exec(store_, "DELETE FROM faces WHERE id = 7");
  // Now the picture is the same and only the left edge differs.
  add_face(7, 2, 0.5, 0.1, 0.2, 0.2);
  EXPECT_NE(crop(7)["crop"].get<std::string>(), other_file);
  EXPECT_EQ(files_in_folder(), 3u);
  // The name holds the face, the file and the bits of the four box floats in hex: 0.5 is 3f000000
  // and 0.25 is 3e800000. Even the smallest change of a box therefore changes the name.
  EXPECT_EQ(face_crop_path("/c", 7, 2, {0.5, 0.25, 1.0, 0.0}), "/c/7_2_3f0000003e8000003f80000000000000.jpg");
}

TEST_F(FaceCrops, DefaultFolderIsFacesInTheCache) {
  testing::ScopedEnv env({"QUENZO_HOME"});
  // Must be set before face_crop, which is given no folder and works it out from this variable.
  env.set("QUENZO_HOME", dir_.file("home"));
  add_picture(1, 100, 100);
  add_face(1, 1, 0.2, 0.2, 0.3, 0.3);
  const nlohmann::json reply = face_crop(store_, 1, std::nullopt);
  ASSERT_TRUE(reply["crop"].is_string());
  EXPECT_EQ(fs::path(reply["crop"].get<std::string>()).parent_path(), fs::path(dir_.file("home/Cache/faces")));
}

}  // namespace
}  // namespace quenzo
