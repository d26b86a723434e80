// Truncated, corrupt and hostile picture files: each fails with its reason
// (or loads what can honestly be loaded) without allocating past the decode
// cap, and without the fallback decoder turning garbage into a picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "core/readers/pictures/pictures.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A PNG whose header claims any size, with a few bytes of pixel data.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", "");
}

std::string read_file(const std::string& path) { return testing::read_all(path); }

std::string failure_of(const std::string& path) {
  auto pic = load_image(path);
  return pic.ok() ? "loaded " + std::to_string(pic->width) + "x" + std::to_string(pic->height)
                  : pic.error().text();
}

TEST(HostilePictures, HugeClaimsFailBeforeAnyPixelIsAllocated) {
  TempDir dir;
  testing::write_bytes(dir.file("huge.png"), png_claiming(100000, 100000));
  EXPECT_EQ(failure_of(dir.file("huge.png")), "the picture needs more than 1 GiB to decode");
  // Beyond libpng's own limit on a side.
  testing::write_bytes(dir.file("wider.png"), png_claiming(0x7fffffff, 1));
  EXPECT_EQ(failure_of(dir.file("wider.png")).substr(0, 28), "can't decode the PNG picture");

  // A chunk claiming 1.8 GB: libpng would only warn and allocate it.
  std::string huge_chunk = png_claiming(5, 5);
  huge_chunk.insert(33, be32(0x6e0400d0) + "eXIf" + std::string(64, 'E'));
  testing::write_bytes(dir.file("chunk.png"), huge_chunk);
  EXPECT_EQ(failure_of(dir.file("chunk.png")), "can't decode the PNG picture: eXIf: chunk data is too large");

  // A JPEG whose header claims 60000 x 60000 with almost no data behind it:
  // the built-in decoder refuses the size, the scaled fallback finds the
  // file cut short, and the first reason is reported.
  const std::string small = dir.file("small.jpg");
  testing::write_jpeg(small, testing::photo_like(64, 64), 80);
  std::string jpeg = read_file(small);
  const std::size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = '\xea', jpeg[sof + 6] = '\x60';  // height 60000
  jpeg[sof + 7] = '\xea', jpeg[sof + 8] = '\x60';  // width 60000
  testing::write_bytes(dir.file("huge.jpg"), jpeg);
  EXPECT_EQ(failure_of(dir.file("huge.jpg")), "the picture needs more than 1 GiB to decode");
}

TEST(HostilePictures, TruncatedFilesFail) {
  TempDir dir;
  const Picture pic = testing::photo_like(300, 200);
  testing::write_jpeg(dir.file("full.jpg"), pic, 90);
  testing::write_png(dir.file("full.png"), testing::make_image(300, 200, 3, 8, [](std::size_t x, std::size_t y, std::uint16_t* p) {
    p[0] = static_cast<std::uint16_t>((x * 7 + y * 3) % 256), p[1] = static_cast<std::uint16_t>(x % 256), p[2] = 1;
  }));
  testing::write_webp(dir.file("full.webp"), testing::solid_image(300, 200, {1, 2, 3}), false);
  testing::write_tiff(dir.file("full.tif"), testing::solid_image(300, 200, {9, 8, 7}));
  testing::GifLayout gif;
  gif.screen_width = gif.width = 300;
  gif.screen_height = gif.height = 200;
  gif.palette = {{0, 0, 0}, {255, 255, 255}};
  gif.index = [](int x, int y) { return static_cast<std::uint8_t>((x * y) % 2); };
  testing::write_gif(dir.file("full.gif"), gif);
  const char* names[] = {"full.jpg", "full.png", "full.webp", "full.tif", "full.gif"};
  for (const char* name : names) {
    const std::string bytes = read_file(dir.file(name));
    ASSERT_GT(bytes.size(), 100u) << name;
    const std::string cut = dir.file(std::string("cut-") + name);
    testing::write_bytes(cut, bytes.substr(0, bytes.size() / 3));
    auto loaded = load_image(cut);
    EXPECT_FALSE(loaded.ok()) << name << " cut to a third still loaded";
    if (!loaded.ok()) {
      EXPECT_EQ(loaded.error().text().substr(0, 16), "can't decode the") << loaded.error().text();
    }
  }
}

TEST(HostilePictures, ManyPagesAndStrangeFramesStayCheap) {
  TempDir dir;
  // Only the first page of a TIFF is ever read.
  testing::write_bytes(dir.file("pages.tif"), testing::many_page_tiff(60000));
  auto tiff = load_image(dir.file("pages.tif"));
  ASSERT_TRUE(tiff.ok()) << tiff.error().text();
  EXPECT_EQ(tiff->width, 1u);
  EXPECT_EQ(testing::pixel_at(*tiff, 0, 0), (std::array<std::uint8_t, 3>{128, 128, 128}));

  // A TIFF whose page list loops back on itself.
  std::string loop = testing::many_page_tiff(2);
  const std::size_t last_next = loop.size() - 4;
  loop.replace(last_next, 4, std::string("\x0a\0\0\0", 4));
  testing::write_bytes(dir.file("loop.tif"), loop);
  EXPECT_TRUE(load_image(dir.file("loop.tif")).ok());
}

TEST(HostilePictures, ExtremeShapesFitWithoutHugeFilterTables) {
  TempDir dir;
  // Two million columns reduced to 4096: each output pixel draws on about a
  // thousand source pixels.
  testing::write_png(dir.file("line.png"), testing::solid_image(2000000, 1, {30, 60, 90}));
  auto line = load_image(dir.file("line.png"));
  ASSERT_TRUE(line.ok()) << line.error().text();
  EXPECT_EQ(line->width, 4096u);
  EXPECT_EQ(line->height, 1u);
  EXPECT_EQ(testing::pixel_at(*line, 2000, 0), (std::array<std::uint8_t, 3>{30, 60, 90}));
  testing::write_png(dir.file("column.png"), testing::solid_image(2, 300000, {200}));
  auto column = load_image(dir.file("column.png"));
  ASSERT_TRUE(column.ok()) << column.error().text();
  EXPECT_EQ(column->width, 1u);
  EXPECT_EQ(column->height, 4096u);
  EXPECT_EQ(testing::pixel_at(*column, 0, 4000), (std::array<std::uint8_t, 3>{200, 200, 200}));
}

// Found by fuzzing: a damaged GIF header (no "89a") with a 65439 x 245
// screen and a frame far outside it; it reduces to 4096 x 15 of white.
TEST(HostilePictures, DamagedGifWithAWideScreen) {
  TempDir dir;
  const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0xf2, 0x9f, 0xff, 0xf5, 0x00, 0xf1, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x21, 0xf9, 0x04,
                                 0x01, 0x0a, 0x00, 0x01, 0x00, 0x2c, 0x04, 0x00, 0x47, 0x50, 0x52, 0x49, 0x6e, 0x66,
                                 0x6f, 0x02, 0x11, 0x00, 0x3b};
  testing::write_bytes(dir.file("wide.gif"), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  auto pic = load_image(dir.file("wide.gif"));
  ASSERT_TRUE(pic.ok()) << pic.error().text();
  EXPECT_EQ(pic->width, 4096u);
  EXPECT_EQ(pic->height, 15u);
  EXPECT_EQ(testing::pixel_at(*pic, 4095, 14), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(HostilePictures, GarbageAfterEachSignatureFails) {
  TempDir dir;
  const std::pair<const char*, std::string> cases[] = {
      {"a.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x55')},
      {"a.jpg", std::string("\xff\xd8\xff\xe0", 4) + std::string(200, '\x55')},
      {"a.gif", "GIF89a" + std::string(200, '\x55')},
      {"a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(200, '\x55')},
      {"a.tif", std::string("II*\0", 4) + std::string(200, '\x55')},
      {"a.bmp", "BM" + std::string(200, '\x55')},
  };
  for (const auto& [name, bytes] : cases) {
    testing::write_bytes(dir.file(name), bytes);
    auto pic = load_image(dir.file(name));
    EXPECT_FALSE(pic.ok()) << name;
  }
  // A zero-byte file of every extension.
  for (const char* name : {"z.png", "z.jpg", "z.gif", "z.webp", "z.tif", "z.bmp", "z.heic"}) {
    testing::write_bytes(dir.file(name), "");
    EXPECT_FALSE(load_image(dir.file(name)).ok()) << name;
  }
}

}  // namespace
}  // namespace quenzo
