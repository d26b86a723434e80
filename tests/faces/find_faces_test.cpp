/*
 * Checks find_faces from pixels to face vectors, using tiny models that react to the colour of
 * plain squares. A picture is scaled into the detector's 640 by 640 input, the detector's outputs
 * are told apart by their shapes, and each box found is given as fractions of the picture's own
 * sides. The recogniser then turns each face into a vector of 128 values. Other tests cover
 * pictures that can't be used, detectors with unexpected outputs, and threads that share one set
 * of models.
 */
#include "faces/find_faces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/faces/face_fixture.h"

namespace quenzo {
namespace {

using testing::DetectorFixture;
using testing::kAzure;
using testing::kBlue;
using testing::kRed;
using testing::kViolet;
using testing::squares_picture;
using testing::TinyModels;

TEST(FindFaces, BlueSquareOfOneCellIsOneFace) {
  TinyModels tiny;
  const FaceModels models = tiny.load();
  // Cell (row 4, column 2) of stride 32; the box is 64 px around its centre.
  auto hits = find_faces(models, squares_picture(640, 640, {{64, 128, 32, kBlue}}));
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 1u);
  const FaceHit& f = (*hits)[0];
  // The cell spans 64 to 96 across and 128 to 160 down, so its centre is (80, 144) and the 64 px
  // box starts at (48, 112).
  EXPECT_FLOAT_EQ(f.x, 48.0f / 640);
  EXPECT_FLOAT_EQ(f.y, 112.0f / 640);
  EXPECT_FLOAT_EQ(f.w, 0.1f);
  EXPECT_FLOAT_EQ(f.h, 0.1f);
  EXPECT_FLOAT_EQ(f.score, 1.0f);
  ASSERT_EQ(f.vector.size(), 128u);
  // Vectors have length 1, so the dot product of two faces is directly their likeness.
  EXPECT_NEAR(testing::dot(f.vector, f.vector), 1.0f, 1e-5);
}

TEST(FindFaces, DetectorReadsBlueFromTheBlueByte) {
  TinyModels tiny;
  const FaceModels models = tiny.load();
  // A red square is blue 0 to a detector fed blue first: no face.
  auto hits = find_faces(models, squares_picture(640, 640, {{64, 128, 32, kRed}}));
  ASSERT_TRUE(hits) << hits.error().text();
  EXPECT_TRUE(hits->empty());
}

TEST(FindFaces, LargePictureIsHalvedIntoTheTopLeftCorner) {
  TinyModels tiny;
  const FaceModels models = tiny.load();
  // K = 0.5: the 64 px square lands on the same stride-32 cell as above.
  auto hits = find_faces(models, squares_picture(1280, 960, {{128, 256, 64, kBlue}}));
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 1u);
  // In the halved picture the box is at (48, 112) and 64 px wide; divided by 0.5 that is (96, 224)
  // and 128 px. The fractions use the real sides, 1280 and 960, so w and h differ although the box
  // is square.
  EXPECT_FLOAT_EQ((*hits)[0].x, 96.0f / 1280);
  EXPECT_FLOAT_EQ((*hits)[0].y, 224.0f / 960);
  EXPECT_FLOAT_EQ((*hits)[0].w, 128.0f / 1280);
  EXPECT_FLOAT_EQ((*hits)[0].h, 128.0f / 960);
}

TEST(FindFaces, RecogniserSeesRedFirstAndColoursActAsPeople) {
  TinyModels tiny;
  const FaceModels models = tiny.load();
  const Picture picture = squares_picture(
      640, 480, {{64, 64, 32, kAzure}, {320, 64, 32, kViolet}, {64, 320, 32, kAzure}});
  auto hits = find_faces(models, picture);
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 3u);
  // Equal areas keep score order, and equal scores keep cell order.
  const auto& first = (*hits)[0].vector;   // azure, row 2 column 2
  const auto& second = (*hits)[1].vector;  // violet, row 2 column 10
  const auto& third = (*hits)[2].vector;   // azure, row 10 column 2
  EXPECT_NEAR(testing::dot(first, third), 1.0f, 1e-5);
  // 0.42 is the likeness from which assign_people gives a name, so the two colours count as
  // different people.
  EXPECT_LT(testing::dot(first, second), 0.42f);
  // Value 0 follows red and value 2 blue: azure has no red and full blue.
  EXPECT_LT(first[0], 0.0f);
  EXPECT_GT(first[2], 0.0f);
  EXPECT_GT(second[0], 0.0f);
}

TEST(FindFaces, EmptyOrShortPicturesGiveNoFaces) {
  TinyModels tiny;
  const FaceModels models = tiny.load();
  // One byte short of a 10 by 10 picture. That makes the last size below a short buffer, while the
  // first two have a side of 0. They give an empty list, not an error.
  std::vector<std::uint8_t> bytes(10 * 10 * 3 - 1, 255);
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{0, 10}, {10, 0}, {10, 10}}) {
    auto hits = find_faces(models, bytes, w, h);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_TRUE(hits->empty());
  }
}

// Outputs are picked by shape, so one more of another shape must not disturb the rest.
TEST(FindFaces, OutputsThatMatchNothingAreIgnored) {
  DetectorFixture d;
  d.extra_output = true;
  TinyModels tiny(d);
  auto hits = find_faces(tiny.load(), squares_picture(640, 640, {{64, 128, 32, kBlue}}));
  ASSERT_TRUE(hits) << hits.error().text();
  EXPECT_EQ(hits->size(), 1u);
}

TEST(FindFaces, DetectorWithoutABoxOutputNamesEveryShape) {
  DetectorFixture d;
  d.drop_box_16 = true;
  TinyModels tiny(d);
  auto hits = find_faces(tiny.load(), squares_picture(64, 64, {}));
  ASSERT_FALSE(hits);
  // The counts are the cells of a 640 px input: 80 x 80 for stride 8, 40 x 40 for 16 and 20 x 20
  // for 32. The second row lacks its [1, 1600, 4]. The 64 px picture is blank, so the outputs are
  // checked even when there is nothing to find.
  EXPECT_EQ(hits.error().text(),
            "the face detector's outputs aren't the expected ones: "
            "[1, 6400, 1] [1, 6400, 1] [1, 6400, 4] [1, 6400, 10] "
            "[1, 1600, 1] [1, 1600, 1] [1, 1600, 10] "
            "[1, 400, 1] [1, 400, 1] [1, 400, 4] [1, 400, 10]");
}

// Each stride has two outputs with one value per cell. One is too few, and three of the same shape
// can't be told apart, so both fail. The message here carries no list of shapes.
TEST(FindFaces, DetectorWithOneOrThreeScoreOutputsFails) {
  for (int scores : {1, 3}) {
    DetectorFixture d;
    d.score_outputs_8 = scores;
    TinyModels tiny(d);
    auto hits = find_faces(tiny.load(), squares_picture(64, 64, {}));
    ASSERT_FALSE(hits) << scores;
    EXPECT_EQ(hits.error().text(), "the face detector's outputs aren't the expected ones");
  }
}

TEST(FindFaces, ThreadsSharingModelsAgreeWithOneThread) {
  TinyModels tiny;
  const FaceModels models = tiny.load();
  std::vector<Picture> pictures;
  for (std::size_t i = 0; i < 8; ++i)
    pictures.push_back(squares_picture(800, 600, {{64 + 32 * i, 96, 40, kAzure}, {400, 200 + 16 * i, 60, kViolet}}));
  std::vector<std::vector<FaceHit>> alone;
  for (const Picture& p : pictures) alone.push_back(*find_faces(models, p));

  // Sized before the threads start: each thread writes only its own element and nothing is moved,
  // so no lock is needed.
  std::vector<std::vector<FaceHit>> together(pictures.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) together[i] = *find_faces(models, pictures[i]);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_EQ(together[i].size(), alone[i].size());
    // Without this, two empty results would agree and prove nothing.
    ASSERT_FALSE(alone[i].empty());
    for (std::size_t j = 0; j < alone[i].size(); ++j) {
      EXPECT_EQ(together[i][j].vector, alone[i][j].vector);
      EXPECT_EQ(together[i][j].x, alone[i][j].x);
    }
  }
}

}  // namespace
}  // namespace quenzo
