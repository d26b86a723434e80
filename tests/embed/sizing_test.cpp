/*
 * Checks how a picture gets a size in whole 48-pixel cells under a cell budget, and how its bytes
 * are resampled to a new size. The sizing tests compare against fixed tables. The resampling tests
 * pass interleaved three-byte pixels to resize_cubic, which takes the source width and height
 * before the new ones, and compare results byte for byte: pattern() makes the varied input behind
 * the stored bytes, while flat colours have an answer known without a reference. No test depends
 * on another's state or order.
 */
#include "embed/sizing.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenzo {
namespace {

// Each wanted side is a multiple of 48, and the cells across times the cells down stay within the
// budget. For 1024x768 at 140, filling the budget exactly would take about 13.7 by 10.2 cells;
// rounded down that is 13 by 10, so 624x480 with 130 cells. A 1x1 picture grows to 8 by 8 cells,
// because 9 by 9 would be 81 and exceed 70.
TEST(BudgetSize, Examples) {
  struct Case {
    std::size_t w, h;
    int budget;
    std::size_t want_w, want_h;
  };
  const Case cases[] = {
      {1024, 768, 140, 624, 480}, {1024, 768, 280, 912, 672}, {448, 252, 70, 528, 288},
      {3000, 3000, 1120, 1584, 1584}, {4000, 10, 140, 6720, 48}, {10, 4000, 280, 48, 13440},
      {1, 1, 70, 384, 384}, {624, 480, 140, 624, 480},
  };
  for (const auto& c : cases) {
    auto size = budget_size(c.w, c.h, c.budget);
    // An ASSERT, because the next lines dereference the optional; an empty one ends the test here.
    ASSERT_TRUE(size) << c.w << "x" << c.h;
    EXPECT_EQ(size->width, c.want_w) << c.w << "x" << c.h << " at " << c.budget;
    EXPECT_EQ(size->height, c.want_h) << c.w << "x" << c.h << " at " << c.budget;
  }
}

TEST(BudgetSize, VeryThinPicturesKeepOneCellAndTheBudget) {
  // 100000 x 1: the height rounds to no cell, so one cell high and at most
  // budget cells wide.
  auto size = budget_size(100000, 1, 70);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->height, 48u);
  // Keeping the shape while filling the budget would take about 2646 cells across, so the cap
  // decides: 48 * 70 = 3360 pixels.
  EXPECT_EQ(size->width, 48u * 70);
}

TEST(BudgetSize, Budgets) {
  for (int b : {70, 140, 280, 560, 1120}) EXPECT_TRUE(is_picture_budget(b));
  // A near miss, a value between two budgets and the next doubling past the largest: only exact
  // membership passes, not a range or a multiple of 70.
  for (int b : {0, 69, 100, 2240, -70}) EXPECT_FALSE(is_picture_budget(b));
  EXPECT_EQ(picture_budget_list(), "[70, 140, 280, 560, 1120]");
}

// A pattern with sharp steps, so negative lobes and both clamps occur.
std::vector<uint8_t> pattern(std::size_t w, std::size_t h) {
  std::vector<uint8_t> v;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c) {
        // The remainder makes the steps: in row 0 the first channel is 219 at x = 3, then 292 -
        // 256 = 36 at x = 4. Changing any factor here invalidates the stored bytes below.
        v.push_back(static_cast<uint8_t>((x * 73 + y * 151 + c * 29 + x * y * 17) % 256));
      }
  return v;
}

// Reference bytes from the Catmull-Rom resampler this one reproduces
// (Pillow's BICUBIC), computed once for these patterns.
struct Golden {
  std::size_t w, h, new_w, new_h;
  std::vector<uint8_t> bytes;
};
// The four cases take separate paths through the two directions: both sides shrink, both grow,
// only the height changes, only the width changes.
const Golden kGolden[] = {
    {7, 5, 4, 3,
     {97, 74, 109, 149, 157, 139, 144, 112, 94, 142, 168, 203, 128, 132, 161, 89, 108, 143, 164,
      159, 109, 131, 158, 182, 152, 115, 144, 115, 114, 143, 89, 125, 154, 115, 144, 173}},
    {5, 4, 11, 7,
     {0, 8, 37, 0, 27, 56, 28, 71, 100, 68, 117, 147, 110, 149, 197, 152, 181, 210, 202, 228,
      119, 227, 255, 14, 154, 191, 23, 45, 92, 82, 0, 51, 106, 47, 80, 109, 59, 76, 105, 99, 66,
      95, 130, 74, 103, 127, 112, 153, 127, 156, 185, 168, 207, 146, 204, 237, 90, 174, 171, 77,
      117, 70, 83, 91, 28, 84, 140, 192, 221, 161, 155, 184, 215, 65, 94, 231, 12, 41, 149, 52,
      81, 80, 109, 138, 105, 165, 188, 161, 200, 217, 203, 142, 165, 238, 46, 80, 245, 6, 45,
      88, 131, 160, 115, 124, 153, 185, 112, 141, 206, 94, 123, 107, 64, 91, 24, 53, 82, 55,
      101, 147, 126, 161, 211, 187, 165, 153, 240, 143, 48, 255, 133, 4, 41, 69, 97, 63, 93,
      122, 121, 156, 185, 142, 178, 207, 70, 103, 132, 10, 39, 68, 37, 65, 109, 96, 125, 164,
      153, 184, 123, 203, 239, 47, 226, 255, 16, 153, 181, 201, 139, 170, 199, 107, 143, 172,
      89, 127, 156, 113, 147, 176, 130, 159, 188, 100, 128, 162, 70, 99, 131, 110, 142, 140,
      175, 213, 166, 203, 241, 176, 223, 252, 255, 188, 217, 246, 102, 131, 160, 62, 91, 120,
      141, 170, 199, 204, 233, 255, 140, 169, 197, 57, 86, 114, 87, 116, 152, 161, 190, 236,
      190, 219, 255}},
    {6, 5, 6, 9,
     {0, 17, 46, 59, 109, 138, 152, 181, 210, 223, 252, 5, 18, 68, 97, 111, 140, 169, 45, 74,
      103, 122, 72, 101, 129, 158, 187, 206, 235, 79, 98, 47, 85, 104, 133, 162, 144, 173, 202,
      232, 14, 43, 84, 113, 142, 172, 201, 210, 240, 21, 61, 91, 120, 149, 108, 137, 166, 219,
      85, 114, 29, 58, 87, 141, 170, 217, 255, 122, 27, 80, 109, 138, 46, 75, 104, 153, 182,
      211, 4, 33, 62, 111, 140, 169, 218, 247, 20, 69, 98, 127, 133, 162, 191, 87, 147, 176,
      110, 139, 168, 81, 110, 139, 197, 240, 145, 58, 87, 116, 195, 224, 253, 74, 83, 112, 192,
      221, 250, 50, 79, 108, 177, 206, 246, 47, 76, 105, 126, 155, 184, 184, 27, 56, 144, 173,
      202, 16, 45, 74, 153, 182, 220, 34, 63, 92, 83, 112, 141, 247, 0, 28, 112, 141, 170, 0,
      28, 57, 141, 170, 199, 27, 56, 85}},
    {9, 4, 4, 4,
     {57, 86, 118, 149, 179, 96, 124, 138, 163, 176, 90, 120, 173, 95, 124, 163, 114, 143, 154,
      121, 150, 73, 110, 139, 80, 109, 145, 106, 135, 101, 137, 166, 132, 93, 122, 158, 139,
      168, 197, 121, 150, 179, 112, 141, 170, 112, 141, 170}},
};

TEST(ResizeCubic, MatchesReferenceBytes) {
  for (const auto& g : kGolden) {
    auto out = resize_cubic(pattern(g.w, g.h), g.w, g.h, g.new_w, g.new_h);
    EXPECT_EQ(out, g.bytes) << g.w << "x" << g.h << " -> " << g.new_w << "x" << g.new_h;
  }
}

TEST(ResizeCubic, SameSizeCopies) {
  auto in = pattern(5, 3);
  EXPECT_EQ(resize_cubic(in, 5, 3, 5, 3), in);
}

// Holds only if the filter weights for each output pixel sum to one after rounding, negative lobes
// included. Levels 1 and 254 matter because clamping at 0 or 255 could hide a small error.
TEST(ResizeCubic, FlatColourStaysExact) {
  const std::pair<std::size_t, std::size_t> sizes[][2] = {
      {{7, 5}, {4, 3}}, {{5, 4}, {11, 7}}, {{1, 1}, {384, 384}}, {{4000, 10}, {6720, 48}},
      {{3, 97}, {48, 480}}, {{640, 480}, {48, 48}},
  };
  for (uint8_t level : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{254}, uint8_t{255}}) {
    for (const auto& s : sizes) {
      auto [w, h] = s[0];
      auto [nw, nh] = s[1];
      std::vector<uint8_t> in(w * h * 3, level);
      auto out = resize_cubic(in, w, h, nw, nh);
      ASSERT_EQ(out.size(), nw * nh * 3);
      EXPECT_EQ(out, std::vector<uint8_t>(nw * nh * 3, level))
          << int(level) << " " << w << "x" << h << " -> " << nw << "x" << nh;
    }
  }
}

}  // namespace
}  // namespace quenzo
