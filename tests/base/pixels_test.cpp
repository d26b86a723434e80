// The pixel operations: the fitted size, the triangle resampling, the
// flattening rule for every layout, and shrink_to_fit's box means.
#include <gtest/gtest.h>

#include <cstring>

#include "base/pixels.h"
#include "core/readers/pictures/pictures.h"
#include "tests/support/image_maker.h"

namespace quenzo {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// The longer side is brought down to 4096 and the other rounded to nearest: 4000 * 4096 / 6000 =
// 2730.67 gives 2731. For 100000 x 3 the height would be 0.12, so it is held at 1. A picture that
// fits, such as 100 x 50, is not enlarged.
TEST(FitSize, RoundsEachSideAndKeepsAtLeastOne) {
  struct Case {
    std::size_t w, h, want_w, want_h;
  };
  const Case cases[] = {
      {6000, 4000, 4096, 2731}, {4096, 5000, 3355, 4096}, {4096, 4096, 4096, 4096}, {100, 50, 100, 50},
      {4097, 10, 4096, 10},     {100000, 3, 4096, 1},     {3, 100000, 1, 4096},     {8192, 8192, 4096, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_size(c.w, c.h, 4096), (PictureSize{c.want_w, c.want_h})) << c.w << "x" << c.h;
  }
}

// Builds an image by repeating px over all samples, so one pixel's values fill a picture of any
// size. px must not be empty, and its values are stored in the sample type's own range, without
// scaling.
DecodedImage decoded(std::size_t w, std::size_t h, int channels, SampleType type, const std::vector<double>& px) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.sample = type;
  const std::size_t ss = sample_size(type);
  img.data.resize(w * h * static_cast<std::size_t>(channels) * ss);
  for (std::size_t i = 0; i < w * h * static_cast<std::size_t>(channels); ++i) {
    const double v = px[i % px.size()];
    std::uint8_t* p = img.data.data() + i * ss;
    if (type == SampleType::u8) *p = static_cast<std::uint8_t>(v);
    if (type == SampleType::u16) {
      const auto s = static_cast<std::uint16_t>(v);
      // The data is a plain byte buffer, so wider samples are copied in rather than written
      // through a cast pointer.
      std::memcpy(p, &s, 2);
    }
    if (type == SampleType::f32) {
      const auto f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    }
  }
  return img;
}

TEST(FlattenOnWhite, EveryLayoutBecomesEightBitRgb) {
  struct Case {
    const char* what;
    DecodedImage image;
    Rgb want;
  };
  DecodedImage premultiplied = decoded(1, 1, 4, SampleType::u8, {128, 0, 0, 128});
  // The colour is already multiplied by alpha: half red is stored as 128, not 255, and must
  // flatten to the same result as "half red" below.
  premultiplied.premultiplied = true;
  // On white, alpha 128 adds 127 to each channel, so half red gives 255, 127, 127. 16-bit samples
  // are divided by 257 and rounded: 32768 gives 128 and 128 gives 0. Floats are clamped to 0-1
  // first, so 1.5 gives 255 and -1 gives 0.
  const Case cases[] = {
      {"grey", decoded(1, 1, 1, SampleType::u8, {77}), {77, 77, 77}},
      {"grey alpha", decoded(1, 1, 2, SampleType::u8, {0, 0}), {255, 255, 255}},
      {"rgb", decoded(1, 1, 3, SampleType::u8, {1, 2, 3}), {1, 2, 3}},
      {"half red", decoded(1, 1, 4, SampleType::u8, {255, 0, 0, 128}), {255, 127, 127}},
      {"clear", decoded(1, 1, 4, SampleType::u8, {9, 9, 9, 0}), {255, 255, 255}},
      {"opaque", decoded(1, 1, 4, SampleType::u8, {9, 8, 7, 255}), {9, 8, 7}},
      {"16-bit", decoded(1, 1, 3, SampleType::u16, {65535, 32768, 128}), {255, 128, 0}},
      {"16-bit alpha", decoded(1, 1, 4, SampleType::u16, {65535, 0, 0, 32896}), {255, 127, 127}},
      {"float", decoded(1, 1, 3, SampleType::f32, {1.5, 0.5, -1}), {255, 128, 0}},
      {"float grey", decoded(1, 1, 1, SampleType::f32, {0.2}), {51, 51, 51}},
      {"premultiplied", std::move(premultiplied), {255, 127, 127}},
  };
  for (const Case& c : cases) {
    // flatten_on_white takes over its argument and the cases are const, so each hands in a copy.
    DecodedImage copy = c.image;
    const Picture p = flatten_on_white(std::move(copy));
    ASSERT_EQ(p.rgb.size(), 3u) << c.what;
    EXPECT_EQ(testing::pixel_at(p, 0, 0), c.want) << c.what;
  }
}

TEST(ResizeTriangle, KeepsFlatAreasAndAveragesEdges) {
  DecodedImage flat = decoded(300, 200, 3, SampleType::u8, {10, 100, 250});
  const DecodedImage small = resize_triangle(flat, {97, 61});
  ASSERT_EQ(small.data.size(), 97u * 61u * 3u);
  for (std::size_t i = 0; i < small.data.size(); i += 3) {
    ASSERT_EQ(small.data[i], 10);
    ASSERT_EQ(small.data[i + 1], 100);
    ASSERT_EQ(small.data[i + 2], 250);
  }
  // Halving columns of 0 and 200 gives their mean away from the edges.
  DecodedImage stripes = decoded(40, 1, 1, SampleType::u8, {0, 200});
  const DecodedImage half = resize_triangle(stripes, {20, 1});
  // Columns 0 and 19 are left out: there the filter reaches past the border, and the uneven share
  // of the stripes shifts the mean.
  for (std::size_t x = 1; x < 19; ++x) EXPECT_EQ(half.data[x], 100) << x;
  // 16-bit and float pictures keep their sample type.
  const DecodedImage wide = resize_triangle(decoded(8, 8, 4, SampleType::u16, {1000, 2000, 3000, 65535}), {3, 3});
  EXPECT_EQ(wide.sample, SampleType::u16);
  std::uint16_t first;
  std::memcpy(&first, wide.data.data(), 2);
  // Each channel is constant over the picture, so resizing must give back 1000 exactly.
  EXPECT_EQ(first, 1000);
}

// The 8-bit filter works row by row in fixed point, the 16-bit one on whole
// pictures in floats; on the same picture they agree to within one level.
TEST(ResizeTriangle, EightBitRowsAgreeWithTheFloatFilter) {
  std::uint32_t seed = 99;
  std::vector<double> noise(123 * 77 * 3);
  // A fixed seed and wrapping unsigned arithmetic give the same noise on every run; the shift
  // keeps the top eight bits, 0 to 255.
  for (double& v : noise) v = (seed = seed * 1664525u + 1013904223u) >> 24;
  const DecodedImage eight = decoded(123, 77, 3, SampleType::u8, noise);
  std::vector<double> wide(noise);
  // 255 * 257 = 65535, so the 8-bit range maps exactly onto the 16-bit one.
  for (double& v : wide) v *= 257;
  const DecodedImage sixteen = decoded(123, 77, 3, SampleType::u16, wide);
  // Covers shrinking both sides, a little and a lot, shrinking only the height or only the width,
  // and enlarging.
  for (const PictureSize size : {PictureSize{50, 31}, PictureSize{7, 5}, PictureSize{123, 40},
                                 PictureSize{60, 77}, PictureSize{200, 150}}) {
    const DecodedImage a = resize_triangle(eight, size);
    const DecodedImage b = resize_triangle(sixteen, size);
    ASSERT_EQ(a.data.size(), size.width * size.height * 3);
    int worst = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) {
      std::uint16_t v;
      std::memcpy(&v, b.data.data() + i * 2, 2);
      // Adding 128 before dividing by 257 rounds the 16-bit sample to the nearest 8-bit level.
      worst = std::max(worst, std::abs(static_cast<int>(a.data[i]) - static_cast<int>((v + 128) / 257)));
    }
    EXPECT_LE(worst, 1) << size.width << "x" << size.height;
  }
}

TEST(ShrinkToFit, BoxMeansRoundedDownAndCopiesWhenItFits) {
  // 10 x 3, value = 10 x column + row.
  const Picture src = testing::make_picture(10, 3, [](std::size_t x, std::size_t y) {
    const auto v = static_cast<std::uint8_t>(10 * x + y);
    return Rgb{v, v, 0};
  });
  // The height is 3 * 4 / 10 = 1.2, rounded down to 1, so all three rows go into each mean.
  const Picture small = shrink_to_fit(src, 4);
  ASSERT_EQ(small.width, 4u);
  ASSERT_EQ(small.height, 1u);
  // Columns 0-1, 2-4, 5-6, 7-9 (x0 = 10 x' / 4 up to 10 (x' + 1) / 4), rows 0-2.
  EXPECT_EQ(testing::pixel_at(small, 0, 0)[0], 6);   // (0+10) * 3 + 2*3 = 36 / 6
  EXPECT_EQ(testing::pixel_at(small, 1, 0)[0], 31);  // (20+30+40) * 3 + 9 = 279 / 9
  // Columns 5-6: (50+60) * 3 + 2*3 = 336 / 6.
  EXPECT_EQ(testing::pixel_at(small, 2, 0)[0], 56);
  // Columns 7-9: (70+80+90) * 3 + 9 = 729 / 9.
  EXPECT_EQ(testing::pixel_at(small, 3, 0)[0], 81);
  // A limit equal to the longer side or above it leaves the pixels as they are.
  for (std::uint32_t n : {10u, 11u, 4096u}) {
    const Picture same = shrink_to_fit(src, n);
    EXPECT_EQ(same.width, 10u);
    EXPECT_EQ(same.rgb, src.rgb);
  }
  const Picture wide = shrink_to_fit(testing::make_picture(4096, 683, [](std::size_t, std::size_t) {
    return Rgb{1, 2, 3};
  }), 4000);
  EXPECT_EQ(wide.width, 4000u);
  // 683 * 4000 / 4096 = 666.99 is cut to 666, where fit_size would round it to 667.
  EXPECT_EQ(wide.height, 666u);
  const Picture thin = shrink_to_fit(testing::make_picture(6000, 40, [](std::size_t, std::size_t) {
    return Rgb{1, 2, 3};
  }), 4000);
  EXPECT_EQ(thin.width, 4000u);
  // 40 * 4000 / 6000 = 26.67, again rounded down.
  EXPECT_EQ(thin.height, 26u);
}

}  // namespace
}  // namespace quenzo
