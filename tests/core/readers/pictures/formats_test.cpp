// Each built-in decoder on the layouts its format allows: 16-bit and palette
// PNGs, grey and CMYK JPEGs, animated WebP, GIF frames on their screen,
// TIFF and BMP with and without alpha.
#include <gtest/gtest.h>

#include <string>

#include "core/readers/pictures/pictures.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;
using Rgb = std::array<std::uint8_t, 3>;

// What a fully transparent pixel, or a part of the canvas no frame covers, must become: the loaded
// pictures are compared as RGB without alpha, laid on white.
constexpr Rgb kWhite{255, 255, 255};

Picture load_ok(const std::string& path) {
  auto pic = load_image(path);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so can't be
  // used in a function that returns a Picture. After a failure the caller goes on with a default
  // Picture.
  EXPECT_TRUE(pic.ok()) << path << ": " << (pic.ok() ? "" : pic.error().text());
  return pic.ok() ? std::move(*pic) : Picture{};
}

TEST(PictureFormats, PngLayoutsBecomeEightBitRgb) {
  TempDir dir;
  struct Case {
    const char* name;
    testing::TestImage image;
    Rgb expected;
  };
  // 16-bit samples are scaled by 257: 65535 becomes 255, 32768 is 127.5 and rounds to 128, and 257
  // * 9 gives back 9. In the last case 32896 is 257 * 128, so alpha is 128 and the empty channels
  // get 255 - 128 = 127 from the white. The grey-alpha picture is stored black, but with alpha 0
  // none of it shows.
  const Case cases[] = {
      {"grey.png", testing::solid_image(5, 3, {77}), {77, 77, 77}},
      {"grey-alpha.png", testing::solid_image(5, 3, {0, 0}), kWhite},
      {"rgb16.png", testing::solid_image(5, 3, {65535, 32768, 0}, 16), {255, 128, 0}},
      {"grey16.png", testing::solid_image(5, 3, {257 * 9}, 16), {9, 9, 9}},
      {"rgba16.png", testing::solid_image(5, 3, {65535, 0, 0, 32896}, 16), {255, 127, 127}},
  };
  for (const Case& c : cases) {
    testing::write_png(dir.file(c.name), c.image);
    const Picture pic = load_ok(dir.file(c.name));
    // Stops the test after a failed load, before pixel_at reads from the default Picture.
    ASSERT_EQ(pic.width, 5u) << c.name;
    EXPECT_EQ(testing::pixel_at(pic, 2, 1), c.expected) << c.name;
  }
  // Adam7 spreads the pixels over seven passes. Red follows x and green follows y, so a pixel put
  // in the wrong place shows a wrong colour: the last one, at (12, 8), must be 120 and 160.
  testing::PngOptions interlaced;
  interlaced.interlace = true;
  testing::write_png(dir.file("adam7.png"),
                     testing::make_image(13, 9, 3, 8, [](std::size_t x, std::size_t y, std::uint16_t* p) {
                       p[0] = static_cast<std::uint16_t>(x * 10), p[1] = static_cast<std::uint16_t>(y * 20), p[2] = 7;
                     }),
                     interlaced);
  const Picture adam7 = load_ok(dir.file("adam7.png"));
  EXPECT_EQ(testing::pixel_at(adam7, 12, 8), (Rgb{120, 160, 7}));
}

TEST(PictureFormats, PalettePngWithTransparency) {
  TempDir dir;
  const std::string path = dir.file("palette.png");
  // The columns use entries 0, 1, 2 and 0 again. Each entry has its own alpha: green at 0 vanishes
  // into white, and blue at 128 lets 127 of the white through in red and green.
  testing::write_palette_png(path, 4, 2, {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}},
                             [](std::size_t x, std::size_t) { return static_cast<std::uint8_t>(x % 3); });
  const Picture pic = load_ok(path);
  EXPECT_EQ(testing::pixel_at(pic, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(testing::pixel_at(pic, 1, 0), kWhite);
  EXPECT_EQ(testing::pixel_at(pic, 2, 0), (Rgb{127, 127, 255}));
  EXPECT_EQ(testing::pixel_at(pic, 3, 1), (Rgb{255, 0, 0}));
}

TEST(PictureFormats, GreyAndCmykJpegs) {
  TempDir dir;
  testing::write_grey_jpeg(dir.file("grey.jpg"), 32, 16, 90);
  const Picture grey = load_ok(dir.file("grey.jpg"));
  EXPECT_EQ(grey.width, 32u);
  EXPECT_TRUE(testing::near(testing::pixel_at(grey, 10, 10), Rgb{90, 90, 90}, 2));

  // Magenta and yellow ink without cyan or black: red.
  testing::write_cmyk_jpeg(dir.file("cmyk.jpg"), 32, 16, {0, 255, 255, 0});
  const Picture cmyk = load_ok(dir.file("cmyk.jpg"));
  EXPECT_TRUE(testing::near(testing::pixel_at(cmyk, 10, 10), Rgb{255, 0, 0}, 8));
  // 255 is full ink here, so black at 128 alone leaves 255 - 128 = 127 in each channel.
  testing::write_cmyk_jpeg(dir.file("half-black.jpg"), 16, 16, {0, 0, 0, 128});
  const Picture half = load_ok(dir.file("half-black.jpg"));
  EXPECT_TRUE(testing::near(testing::pixel_at(half, 5, 5), Rgb{127, 127, 127}, 4));
}

TEST(PictureFormats, WebpStillAndTheFirstFrameOfAnAnimation) {
  TempDir dir;
  // This file is read back exactly, alpha blending included; the one below is written with lossy
  // coding (the false argument) and is therefore compared with a tolerance.
  testing::write_webp(dir.file("still.webp"), testing::solid_image(20, 10, {255, 0, 0, 128}));
  const Picture still = load_ok(dir.file("still.webp"));
  EXPECT_EQ(still.width, 20u);
  EXPECT_EQ(testing::pixel_at(still, 5, 5), (Rgb{255, 127, 127}));

  testing::write_webp(dir.file("lossy.webp"), testing::solid_image(32, 16, {0, 0, 255}), false);
  EXPECT_TRUE(testing::near(testing::pixel_at(load_ok(dir.file("lossy.webp")), 8, 8), Rgb{0, 0, 255}, 10));

  // The frames differ in colour, so a decoder that went on to the second one would return red.
  testing::write_animated_webp(dir.file("anim.webp"), 40, 30,
                               {{testing::solid_image(40, 30, {0, 200, 0, 255}), 0, 0, 100},
                                {testing::solid_image(40, 30, {200, 0, 0, 255}), 0, 0, 100}});
  const Picture anim = load_ok(dir.file("anim.webp"));
  EXPECT_EQ(anim.width, 40u);
  EXPECT_EQ(anim.height, 30u);
  EXPECT_EQ(testing::pixel_at(anim, 20, 15), (Rgb{0, 200, 0}));

  // A first frame smaller than its canvas lies on it at its offset; the rest
  // of the canvas is transparent, so white.
  testing::write_animated_webp(dir.file("offset.webp"), 40, 30,
                               {{testing::solid_image(10, 10, {0, 0, 200, 255}), 20, 10, 100},
                                {testing::solid_image(40, 30, {200, 0, 0, 255}), 0, 0, 100}});
  const Picture offset = load_ok(dir.file("offset.webp"));
  EXPECT_EQ(offset.width, 40u);
  // The frame covers columns 20 to 29 and rows 10 to 19. The second frame would paint the entire
  // canvas red, so white at (5, 5) also shows that it was not drawn.
  EXPECT_EQ(testing::pixel_at(offset, 25, 15), (Rgb{0, 0, 200}));
  EXPECT_EQ(testing::pixel_at(offset, 5, 5), kWhite);
}

TEST(PictureFormats, GifFirstFrameOnItsScreen) {
  TempDir dir;
  testing::GifLayout layout;
  layout.screen_width = 30;
  layout.screen_height = 20;
  layout.left = 10;
  layout.top = 5;
  layout.width = 10;
  layout.height = 10;
  layout.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  // Index 3 is black in the palette, so the right half of the frame would come out black if the
  // transparent index were ignored.
  layout.index = [](int x, int) { return static_cast<std::uint8_t>(x < 5 ? 0 : 3); };
  layout.transparent = 3;
  layout.extra_frames = 2;
  testing::write_gif(dir.file("frames.gif"), layout);
  const Picture pic = load_ok(dir.file("frames.gif"));
  EXPECT_EQ(pic.width, 30u);
  EXPECT_EQ(pic.height, 20u);
  // Screen positions, not frame positions: with the frame at (10, 5), x = 12 is its column 2,
  // index 0, and x = 17 is its column 7, index 3.
  EXPECT_EQ(testing::pixel_at(pic, 12, 8), (Rgb{255, 0, 0}));
  EXPECT_EQ(testing::pixel_at(pic, 17, 8), kWhite);  // the transparent index
  EXPECT_EQ(testing::pixel_at(pic, 2, 2), kWhite);   // outside the frame

  // Reuses the layout with the same offset but no transparent index. An interlaced GIF stores
  // these ten rows in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. The colour repeats every three rows,
  // so rows left in stored order would show: row 8 is blue and would land where row 1 must be
  // green.
  layout.interlace = true;
  layout.transparent = -1;
  layout.index = [](int, int y) { return static_cast<std::uint8_t>(y % 3); };
  testing::write_gif(dir.file("interlaced.gif"), layout);
  const Picture inter = load_ok(dir.file("interlaced.gif"));
  for (int y = 0; y < 10; ++y) {
    const Rgb want = y % 3 == 0 ? Rgb{255, 0, 0} : y % 3 == 1 ? Rgb{0, 255, 0} : Rgb{0, 0, 255};
    EXPECT_EQ(testing::pixel_at(inter, 12, static_cast<std::size_t>(5 + y)), want) << y;
  }
}

TEST(PictureFormats, GifFrameReachingPastItsScreenIsCut) {
  TempDir dir;
  testing::GifLayout layout;
  layout.screen_width = 8;
  layout.screen_height = 6;
  layout.left = 4;
  layout.top = 3;
  layout.width = 20;
  layout.height = 20;
  layout.palette = {{0, 0, 255}, {0, 0, 0}};
  layout.index = [](int, int) { return std::uint8_t{0}; };
  testing::write_gif(dir.file("past.gif"), layout);
  const Picture pic = load_ok(dir.file("past.gif"));
  EXPECT_EQ(pic.width, 8u);
  EXPECT_EQ(pic.height, 6u);
  // The frame would cover columns 4 to 23 and rows 3 to 22, but only columns 4 to 7 and rows 3 to
  // 5 are on the screen. The screen keeps its size; (7, 5) is its last pixel, and (3, 2) lies just
  // outside the frame's corner.
  EXPECT_EQ(testing::pixel_at(pic, 7, 5), (Rgb{0, 0, 255}));
  EXPECT_EQ(testing::pixel_at(pic, 3, 2), kWhite);
}

TEST(PictureFormats, TiffAndBmpLayouts) {
  TempDir dir;
  testing::write_tiff(dir.file("rgb16.tif"), testing::solid_image(6, 4, {65535, 0, 32768}, 16));
  EXPECT_EQ(testing::pixel_at(load_ok(dir.file("rgb16.tif")), 3, 2), (Rgb{255, 0, 128}));
  testing::write_tiff(dir.file("rgba.tif"), testing::solid_image(6, 4, {255, 0, 0, 128}));
  EXPECT_EQ(testing::pixel_at(load_ok(dir.file("rgba.tif")), 3, 2), (Rgb{255, 127, 127}));
  testing::write_tiff(dir.file("grey.tif"), testing::solid_image(6, 4, {40}));
  EXPECT_EQ(testing::pixel_at(load_ok(dir.file("grey.tif")), 3, 2), (Rgb{40, 40, 40}));

  // Seven pixels of three bytes make 21 bytes, which BMP pads to 24 per row, so a reader that
  // missed the padding would drift sideways. Red follows x, green follows y and blue stays at 99,
  // so swapped channels or rows in the wrong order show up at the two opposite corners: (0, 0, 99)
  // and (180, 200, 99).
  const auto gradient = testing::make_image(7, 5, 3, 8, [](std::size_t x, std::size_t y, std::uint16_t* p) {
    p[0] = static_cast<std::uint16_t>(x * 30), p[1] = static_cast<std::uint16_t>(y * 50), p[2] = 99;
  });
  testing::write_bmp(dir.file("rgb.bmp"), gradient);
  const Picture bmp = load_ok(dir.file("rgb.bmp"));
  EXPECT_EQ(bmp.width, 7u);
  EXPECT_EQ(testing::pixel_at(bmp, 0, 0), (Rgb{0, 0, 99}));
  EXPECT_EQ(testing::pixel_at(bmp, 6, 4), (Rgb{180, 200, 99}));
  // Alpha in a BMP is honoured too: at 128, red stays 255 and the other channels take 127 from the
  // white.
  testing::write_bmp(dir.file("rgba.bmp"), testing::solid_image(3, 3, {255, 0, 0, 128}));
  EXPECT_EQ(testing::pixel_at(load_ok(dir.file("rgba.bmp")), 1, 1), (Rgb{255, 127, 127}));
}

}  // namespace
}  // namespace quenzo
