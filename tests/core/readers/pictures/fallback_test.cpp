// The fallback decoder: HEIC through libheif, JPEGs through libjpeg's scaled
// decoding (also those too large for the built-in decoder), the size rule
// (scaled down to the side, never up) and the conversion to a Picture.
#include "core/readers/pictures/fallback.h"

#include <gtest/gtest.h>

#include "base/bitmap_pixels.h"
#include "core/readers/pictures/pictures.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;
using Rgb = std::array<std::uint8_t, 3>;

TEST(FallbackSize, ScalesDownToTheSideAndNeverUp) {
  struct Case {
    std::size_t w, h;
    std::uint32_t side;
    std::size_t want_w, want_h;
  };
  // The longer side becomes the limit and the other follows in proportion: 4000 x 4096 / 6000 is
  // 2730.67, so 2731. The 100 x 50 picture already fits and keeps its size.
  const Case cases[] = {
      {6000, 4000, 4096, 4096, 2731}, {4000, 6000, 4096, 2731, 4096}, {100, 50, 4096, 100, 50},
      {3, 2, 2, 2, 1},  // 1.333 -> 1
      {5, 3, 2, 2, 1},  // 1.2 -> 1
      {4, 2, 3, 3, 2},  // 1.5 -> 2: halves away from zero
  };
  for (const Case& c : cases) {
    auto s = fallback_size(c.w, c.h, c.side);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, (PictureSize{c.want_w, c.want_h})) << c.w << "x" << c.h << " to " << c.side;
  }
  // One zero side is enough to be refused, before any proportion is worked out from it.
  auto empty = fallback_size(0, 10, 100);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "an empty picture");
}

TEST(BitmapPixels, ChecksTheBufferAndLaysPremultipliedColoursOnWhite) {
  DecodedImage bitmap;
  bitmap.width = 2;
  bitmap.height = 1;
  bitmap.channels = 4;
  bitmap.premultiplied = true;
  // One half-covered red pixel and one fully transparent one. Premultiplied colours only need the
  // uncovered share of white added: 128 + (255 - 128) = 255 for red and 0 + 127 for the others.
  // Multiplying by alpha a second time would give a red of about 191.
  bitmap.data = {128, 0, 0, 128, 0, 0, 0, 0};
  auto pic = bitmap_pixels(bitmap, {2, 1});
  ASSERT_TRUE(pic.ok());
  EXPECT_EQ(testing::pixel_at(*pic, 0, 0), (Rgb{255, 127, 127}));
  EXPECT_EQ(testing::pixel_at(*pic, 1, 0), (Rgb{255, 255, 255}));
  // Two pixels of four channels need 8 bytes; with 7 the call must report an error and not read
  // past the end.
  bitmap.data.pop_back();
  auto short_data = bitmap_pixels(bitmap, {2, 1});
  ASSERT_FALSE(short_data.ok());
  EXPECT_EQ(short_data.error().text(), "the picture came back short");
}

TEST(DecodeWithFallback, HeicPictures) {
  TempDir dir;
  const std::string path = dir.file("photo.heic");
  const Picture src = testing::make_picture(640, 480, [](std::size_t x, std::size_t) {
    return x < 320 ? Rgb{220, 30, 30} : Rgb{30, 30, 220};
  });
  // The HEVC encoder is an optional part of libheif, so a machine without one skips the test and
  // doesn't fail it.
  if (!testing::write_heic(path, src)) GTEST_SKIP() << "libheif has no HEVC encoder here";
  auto full = decode_with_fallback(path, 4096);
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(full->width, 640u);
  EXPECT_EQ(full->height, 480u);
  // The colours are compared with a tolerance because the coding is lossy, and both points lie
  // well away from the edge at x = 320, where the two halves can bleed into each other.
  EXPECT_TRUE(testing::near(testing::pixel_at(*full, 100, 240), Rgb{220, 30, 30}, 16));
  EXPECT_TRUE(testing::near(testing::pixel_at(*full, 540, 240), Rgb{30, 30, 220}, 16));
  auto small = decode_with_fallback(path, 320);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->width, 320u);
  EXPECT_EQ(small->height, 240u);

  // The built-in decoders do not know HEIC; load_image falls back.
  auto loaded = load_image(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded->width, 640u);
  // Asking the built-in decoders alone shows that the picture above can only have come from the
  // fallback.
  auto builtin = load_with_builtin_decoders(path);
  ASSERT_FALSE(builtin.ok());
  EXPECT_EQ(builtin.error().text(), "unknown picture format");
}

TEST(DecodeWithFallback, JpegsScaledWhileDecodingWithTheirOrientation) {
  TempDir dir;
  const std::string path = dir.file("big.jpg");
  testing::write_jpeg(path, testing::marked_picture(6000, 4000, 400), 60);
  auto plain = decode_with_fallback(path, 4096);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(plain->width, 4096u);
  EXPECT_EQ(plain->height, 2731u);
  // Only the orientation tag is added to the same file, so any difference between the two decodes
  // comes from it. Orientation 6 means a quarter turn clockwise: 4096 x 2731 becomes 2731 x 4096,
  // and the stored top left corner moves to the top right.
  testing::ExifFields exif;
  exif.orientation = 6;
  testing::write_exif(path, exif);
  auto turned = decode_with_fallback(path, 4096);
  ASSERT_TRUE(turned.ok());
  EXPECT_EQ(turned->width, 2731u);
  EXPECT_EQ(turned->height, 4096u);
  // 30 pixels in from the right edge and from the top, where the red corner must be after the
  // turn.
  EXPECT_TRUE(testing::near(testing::pixel_at(*turned, 2700, 30), Rgb{255, 0, 0}, 30));

  const std::string tiny = dir.file("tiny.jpg");
  testing::write_jpeg(tiny, testing::photo_like(100, 50));
  auto same = decode_with_fallback(tiny, 4096);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->width, 100u);
  EXPECT_EQ(same->height, 50u);
}

TEST(DecodeWithFallback, TakesOverJpegsTooLargeForTheBuiltInDecoder) {
  TempDir dir;
  const std::string path = dir.file("huge.jpg");
  // 20000 x 18000 x 3 bytes is more than 1 GiB.
  std::vector<std::uint8_t> line(20000 * 3);
  // One row is built once, green on the left half and near-white on the right, and copied for
  // every row as the writer asks for it. The test thus never holds the 1,080,000,000 bytes of the
  // whole picture.
  for (std::size_t x = 0; x < 20000; ++x) {
    const Rgb c = x < 10000 ? Rgb{0, 160, 0} : Rgb{250, 250, 250};
    std::copy(c.begin(), c.end(), line.begin() + static_cast<std::ptrdiff_t>(x * 3));
  }
  testing::write_jpeg(path, 20000, 18000, [&](std::size_t, std::uint8_t* row) {
    std::copy(line.begin(), line.end(), row);
  }, 50);
  // Confirms that the size really is refused here; otherwise load_image could succeed below
  // without its fallback.
  auto builtin = load_with_builtin_decoders(path);
  ASSERT_FALSE(builtin.ok());
  EXPECT_EQ(builtin.error().text(), "the picture needs more than 1 GiB to decode");
  auto pic = load_image(path);
  ASSERT_TRUE(pic.ok()) << pic.error().text();
  EXPECT_EQ(pic->width, 4096u);
  // 18000 x 4096 / 20000 is 3686.4, rounded down.
  EXPECT_EQ(pic->height, 3686u);
  // The colour edge at x = 10000 lands on 10000 x 0.2048 = 2048, so columns 1000 and 3000 lie on
  // either side of it.
  EXPECT_TRUE(testing::near(testing::pixel_at(*pic, 1000, 1000), Rgb{0, 160, 0}, 8));
  EXPECT_TRUE(testing::near(testing::pixel_at(*pic, 3000, 1000), Rgb{250, 250, 250}, 8));
}

TEST(DecodeWithFallback, OtherFilesHaveNoFallback) {
  TempDir dir;
  // Plain text under a .heic name: the extension alone doesn't get a file to the HEIC decoder. A
  // file that can't be opened has its own error, as the second half checks.
  testing::write_bytes(dir.file("notes.heic"), "words words words");
  auto none = decode_with_fallback(dir.file("notes.heic"), 4096);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "there is no fallback decoder for this picture");
  auto missing = decode_with_fallback(dir.file("missing.heic"), 4096);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "can't open the picture: no such file or directory");
}

}  // namespace
}  // namespace quenzo
