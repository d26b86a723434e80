/*
 * Checks the arithmetic between a picture, the two face models and the stored faces, with numbers
 * small enough to work out by hand. The tests follow the path of a face: the picture is shrunk
 * into the detector's input, the detector's output is decoded into boxes and landmarks, and
 * overlapping boxes are removed. The landmarks then give the map used to sample an upright face,
 * whose vector is brought to unit length. Boxes finally become fractions of the picture and are
 * ordered by area. No model is loaded.
 */
#include "faces/face_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quenzo {
namespace {

// Takes the score first, then the box in pixels. The landmarks are not set, as the tests that use
// it look only at score and box.
FaceCandidate box(float score, float x, float y, float w, float h) {
  FaceCandidate c;
  c.score = score;
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  return c;
}

TEST(DetectorScaling, OnlyShrinksAndClampsSides) {
  struct Case {
    std::size_t w, h;
    float k;
    int nw, nh;
  };
  // The factor is 640 over the longer side, but at most 1. Sides are rounded down and kept at 1 or
  // more: 10 x 0.15625 = 1.56 gives 1, and 1 x 0.064 would give 0 without the limit.
  for (const Case& c : std::vector<Case>{{1280, 960, 0.5f, 640, 480},
                                         {320, 200, 1.0f, 320, 200},
                                         {640, 640, 1.0f, 640, 640},
                                         {4096, 10, 0.15625f, 640, 1},
                                         {10000, 1, 0.064f, 640, 1}}) {
    const DetectorScaling s = detector_scaling(c.w, c.h);
    EXPECT_FLOAT_EQ(s.k, c.k) << c.w << "x" << c.h;
    EXPECT_EQ(s.width, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.nh) << c.w << "x" << c.h;
  }
}

TEST(DetectorInput, BlueFirstInTheTopLeftCornerZerosElsewhere) {
  // 1280 x 960 with every pixel telling its position: (x mod 256, y mod 256, 7).
  const std::size_t W = 1280, H = 960;
  std::vector<std::uint8_t> rgb(W * H * 3);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      rgb[(y * W + x) * 3] = static_cast<std::uint8_t>(x % 256);
      rgb[(y * W + x) * 3 + 1] = static_cast<std::uint8_t>(y % 256);
      rgb[(y * W + x) * 3 + 2] = 7;
    }
  // Filled with -1 so that a zero found later must have been written by the function.
  std::vector<float> input(3 * 640 * 640, -1.0f);
  fill_detector_input(rgb, W, H, detector_scaling(W, H), input);
  // The input is three planes of 640 x 640, one after another: blue is 0, green 1 and red 2.
  const auto at = [&](int c, int y, int x) { return input[static_cast<std::size_t>(c) * 640 * 640 + y * 640 + x]; };
  // K = 0.5: output (x, y) samples source (2x + 1, 2y + 1).
  EXPECT_EQ(at(0, 0, 0), 7);
  // Green holds the source row, 2 x 10 + 1 = 21.
  EXPECT_EQ(at(1, 10, 3), 21);
  EXPECT_EQ(at(2, 10, 3), 7);
  // The last pixel reads source column 1279, and 1279 mod 256 is 255.
  EXPECT_EQ(at(2, 479, 639), static_cast<float>((2 * 639 + 1) % 256));
  EXPECT_EQ(at(1, 479, 639), static_cast<float>((2 * 479 + 1) % 256));
  for (int c = 0; c < 3; ++c) {
    // The picture fills 640 x 480, so row 480 is the first one below it.
    EXPECT_EQ(at(c, 480, 0), 0);
    EXPECT_EQ(at(c, 639, 639), 0);
  }

  // A small picture is used at its own size.
  std::vector<std::uint8_t> small = {1, 2, 3, 4, 5, 6};  // 2 x 1
  // The buffer still holds the large picture, so this also shows that old values are cleared: blue
  // at column 2 was 7 and must become 0.
  fill_detector_input(small, 2, 1, detector_scaling(2, 1), input);
  EXPECT_EQ(at(0, 0, 0), 3);
  EXPECT_EQ(at(2, 0, 1), 4);
  EXPECT_EQ(at(0, 0, 2), 0);
  EXPECT_EQ(at(0, 1, 0), 0);
}

// Detector output at stride 32. 640 / 32 = 20 cells a side make 400 cells, each with one value in
// cls and obj, four in box and ten in marks.
struct Stride32 {
  std::vector<float> cls = std::vector<float>(400, 0.0f);
  std::vector<float> obj = std::vector<float>(400, 0.0f);
  std::vector<float> box = std::vector<float>(1600, 0.0f);
  std::vector<float> marks = std::vector<float>(4000, 0.0f);
  DetectorScale scale() const { return {32, cls, obj, box, marks}; }
};

TEST(DecodeScale, ScoresThresholdAndClamp) {
  Stride32 s;
  // 0.7 and 0.7 must give 0.7, not their product 0.49, which would fall below the threshold.
  s.cls[0] = s.obj[0] = 0.7f;         // kept
  s.cls[1] = s.obj[1] = 0.69f;        // dropped
  s.cls[2] = 2.0f, s.obj[2] = 1.0f;   // clamped to 1
  s.cls[3] = -1.0f, s.obj[3] = 1.0f;  // clamped to 0
  // Every ordered comparison with NaN is false, so a check that only drops scores below the
  // threshold would let this cell through.
  s.cls[4] = std::nanf(""), s.obj[4] = 1.0f;
  std::vector<FaceCandidate> out;
  decode_scale(s.scale(), 1.0f, out);
  // Cells 0 and 2 remain, in cell order.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0].score, 0.7f, 1e-6);
  EXPECT_EQ(out[1].score, 1.0f);
}

TEST(DecodeScale, OffsetsAreCellsTimesStrideOverK) {
  Stride32 s;
  // Cells are numbered row by row, 20 to a row, so this is cell 43.
  const std::size_t i = 2 * 20 + 3;  // row 2, column 3
  s.cls[i] = s.obj[i] = 1.0f;
  s.box[i * 4 + 0] = 0.5f;
  s.box[i * 4 + 1] = 0.25f;
  // Sizes are stored as logarithms in units of the stride: exp(log 2) x 32 = 64 and exp(0) x 32 =
  // 32.
  s.box[i * 4 + 2] = std::log(2.0f);
  s.box[i * 4 + 3] = 0.0f;
  for (int j = 0; j < 10; ++j) s.marks[i * 10 + static_cast<std::size_t>(j)] = 0.125f * static_cast<float>(j);
  std::vector<FaceCandidate> out;
  decode_scale(s.scale(), 0.5f, out);
  ASSERT_EQ(out.size(), 1u);
  // Centre (3.5 x 32, 2.25 x 32) = (112, 72); size 64 x 32; then / 0.5.
  EXPECT_FLOAT_EQ(out[0].x, 160.0f);
  // The corner is the centre less half the size, then divided by K: (72 - 16) / 0.5 = 112, and for
  // x (112 - 32) / 0.5 = 160.
  EXPECT_FLOAT_EQ(out[0].y, 112.0f);
  EXPECT_FLOAT_EQ(out[0].w, 128.0f);
  EXPECT_FLOAT_EQ(out[0].h, 64.0f);
  for (int j = 0; j < 5; ++j) {
    // Landmarks are plain offsets from the cell, without a logarithm: for j = 1, (3 + 0.25) x 32 /
    // 0.5 = 208.
    EXPECT_FLOAT_EQ(out[0].landmarks[2 * j], (3 + 0.25f * j) * 32 * 2);
    EXPECT_FLOAT_EQ(out[0].landmarks[2 * j + 1], (2 + 0.25f * j + 0.125f) * 32 * 2);
  }
}

TEST(SelectFaces, OverlapAboveThreeTenthsSuppresses) {
  // IoU 3000 / 10000 = 0.3 exactly: both stay; 3100 / 10000: the lower goes.
  auto kept = select_faces({box(0.9f, 0, 0, 100, 100), box(0.8f, 0, 0, 30, 100)});
  EXPECT_FLOAT_EQ(box_overlap(box(1, 0, 0, 100, 100), box(1, 0, 0, 30, 100)), 0.3f);
  EXPECT_EQ(kept.size(), 2u);
  // The weaker box is given first, so the result must depend on the scores and not on the order of
  // the input.
  kept = select_faces({box(0.8f, 0, 0, 31, 100), box(0.9f, 0, 0, 100, 100)});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].score, 0.9f);
  // Touching boxes never suppress each other.
  EXPECT_EQ(box_overlap(box(1, 0, 0, 50, 50), box(1, 50, 0, 50, 50)), 0.0f);
}

TEST(SelectFaces, SmallBoxesAreDroppedAndSuppressNothing) {
  // The first box overlaps the second by 1990 / 2500, about 0.8, and has the higher score. The
  // second survives only because small boxes are dropped before any suppression. The third fails
  // on its height.
  auto kept = select_faces({box(0.9f, 0, 0, 19.9f, 100), box(0.8f, 0, 0, 25, 100), box(0.7f, 0, 0, 100, 19.9f)});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].score, 0.8f);
  EXPECT_EQ(kept[0].w, 25.0f);
}

TEST(SelectFaces, HighestThirtyInStableScoreOrder) {
  std::vector<FaceCandidate> many;
  // Boxes 50 wide and 100 apart never overlap, so only the limit of 30 removes any. x records the
  // place in the input.
  for (int i = 0; i < 40; ++i)
    many.push_back(box(i < 20 ? 0.8f : 0.9f, static_cast<float>(i) * 100, 0, 50, 50));
  auto kept = select_faces(many);
  ASSERT_EQ(kept.size(), 30u);
  // The twenty boxes with 0.9 come first, in input order, and then the first ten with 0.8.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(kept[static_cast<std::size_t>(i)].x, static_cast<float>(20 + i) * 100);
  for (int i = 20; i < 30; ++i) EXPECT_EQ(kept[static_cast<std::size_t>(i)].x, static_cast<float>(i - 20) * 100);
}

// Five landmarks as x, y pairs, in pixels of the 112 x 112 aligned face.
constexpr std::array<float, 10> kTemplatePoints = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                                   71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};

TEST(Alignment, TemplateLandmarksMapOntoThemselves) {
  const FaceAlignment t = align_to_template(kTemplatePoints);
  // a = 1 and b = 0 mean no change of scale and no turn.
  EXPECT_NEAR(t.a, 1.0f, 1e-5);
  EXPECT_NEAR(t.b, 0.0f, 1e-5);
  const auto p = aligned_source(t, 40, 90);
  EXPECT_NEAR(p[0], 40.0f, 1e-3);
  EXPECT_NEAR(p[1], 90.0f, 1e-3);
}

TEST(Alignment, ScaledTurnedAndMovedFaceIsUndone) {
  // Landmarks = centre + 2 x the template turned by 90 degrees (x, y) -> (-y, x).
  const float cx = 300, cy = 200, mx = 56.02616f, my = 71.90078f;
  std::array<float, 10> marks{};
  for (int j = 0; j < 5; ++j) {
    const float tx = kTemplatePoints[2 * j] - mx, ty = kTemplatePoints[2 * j + 1] - my;
    marks[2 * j] = cx + 2 * -ty;
    marks[2 * j + 1] = cy + 2 * tx;
  }
  const FaceAlignment t = align_to_template(marks);
  // These are pixels of the aligned face, not landmarks, so the map is checked out to the edges
  // and not only where it was fitted.
  for (auto [u, v] : {std::pair{0, 0}, {56, 72}, {111, 5}, {20, 100}}) {
    const float tx = static_cast<float>(u) - mx, ty = static_cast<float>(v) - my;
    const auto p = aligned_source(t, u, v);
    EXPECT_NEAR(p[0], cx + 2 * -ty, 2e-3) << u << "," << v;
    EXPECT_NEAR(p[1], cy + 2 * tx, 2e-3) << u << "," << v;
  }
}

TEST(Alignment, CoincidentLandmarksSampleThatPointEverywhere) {
  std::array<float, 10> marks{};
  for (int j = 0; j < 5; ++j) marks[2 * j] = 10, marks[2 * j + 1] = 20;
  const FaceAlignment t = align_to_template(marks);
  EXPECT_EQ(t.a, 0.0f);
  // The five points have no spread, and q is held at 1e-9 rather than 0, so the mapped points stay
  // finite.
  EXPECT_EQ(t.q, 1e-9f);
  for (auto [u, v] : {std::pair{0, 0}, {111, 111}}) {
    const auto p = aligned_source(t, u, v);
    EXPECT_EQ(p[0], 10.0f);
    EXPECT_EQ(p[1], 20.0f);
  }
}

TEST(Sampling, BilinearWithEdgesRepeated) {
  // 2 x 2, red channel 0, 100 / 200, 40.
  const std::vector<std::uint8_t> rgb = {0, 1, 2, 100, 1, 2, 200, 1, 2, 40, 1, 2};
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, 0, 0, 0), 0);
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, 0.25f, 0, 0), 25);
  // Halfway both ways is the mean of the four pixels: (0 + 100 + 200 + 40) / 4 = 85.
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, 0.5f, 0.5f, 0), 85);
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, -5, -5, 0), 0);
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, 10, 10, 0), 40);
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, 1.5f, -3, 0), 100);
  // Such values don't fit an integer, so they must be clamped while still floats; converting them
  // first would be undefined behaviour.
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, 1e30f, -1e30f, 0), 100);
  EXPECT_FLOAT_EQ(sample_bilinear(rgb, 2, 2, 0.5f, 0.5f, 2), 2);
}

TEST(Sampling, AlignedFaceIsRedGreenBluePlanes) {
  std::vector<std::uint8_t> rgb;
  // One colour throughout, so each output value is known wherever it is sampled, even outside the
  // 4 x 4 picture.
  for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), {10, 20, 30});
  std::vector<float> out(3 * 112 * 112);
  fill_aligned_face(rgb, 4, 4, align_to_template(kTemplatePoints), out);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[112 * 112 + 500], 20);
  EXPECT_EQ(out[2 * 112 * 112 + 112 * 112 - 1], 30);
}

TEST(Vectors, NormalisedToUnitLengthZeroStaysZero) {
  std::vector<float> v = {3, 4};
  normalise_vector(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
  std::vector<float> zero = {0, 0, 0};
  // A zero length must not be divided by, or the vector would fill with NaN.
  normalise_vector(zero);
  EXPECT_EQ(zero, std::vector<float>({0, 0, 0}));
}

TEST(Boxes, FractionsClampedEachOnItsOwn) {
  // The fractions are -10 / 200, raised to 0; 50 / 100 = 0.5; 40 / 200 = 0.2; and 300 / 100 = 3,
  // lowered to 1.
  const auto f = box_fractions(box(1, -10, 50, 40, 300), 200, 100);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_FLOAT_EQ(f[1], 0.5f);
  EXPECT_FLOAT_EQ(f[2], 0.2f);  // width unchanged by the clamped left edge
  EXPECT_EQ(f[3], 1.0f);
  const auto r = box_fractions(box(1, 180, 0, 40, 10), 200, 100);
  // 180 / 200 + 40 / 200 = 1.1: the sum of edge and width is not limited, so users of the box must
  // cut it themselves.
  EXPECT_GT(r[0] + r[2], 1.0f);  // may run off the right edge
}

TEST(Boxes, LargestAreaFirstStable) {
  std::vector<FaceHit> hits(4);
  const float sides[4][2] = {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.1f, 0.2f}, {0.3f, 0.3f}};
  for (std::size_t i = 0; i < 4; ++i) {
    hits[i].w = sides[i][0];
    hits[i].h = sides[i][1];
    // The score serves as a label for the original position. The areas are 0.01, 0.02, 0.02 and
    // 0.09, so hits 1 and 2 tie and must keep their order.
    hits[i].score = static_cast<float>(i);
  }
  order_by_area(hits);
  EXPECT_EQ(hits[0].score, 3);
  EXPECT_EQ(hits[1].score, 1);
  EXPECT_EQ(hits[2].score, 2);
  EXPECT_EQ(hits[3].score, 0);
}

}  // namespace
}  // namespace quenzo
