// load_image: the fit inside 4096, alpha onto white, EXIF orientation, the
// format taken from the first bytes before the name, and the failures of the
// first attempt; encode_jpeg.
#include "core/readers/pictures/pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;
using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

TEST(LoadImage, FitsLargePicturesInside4096KeepingTheirShape) {
  TempDir dir;
  const std::string jpeg = dir.file("wide.jpg");
  testing::write_jpeg(jpeg, testing::photo_like(6000, 4000), 80);
  auto wide = load_image(jpeg);
  ASSERT_TRUE(wide.ok()) << wide.error().text();
  EXPECT_EQ(wide->width, 4096u);
  // The longer side sets the scale and the other is rounded to the nearest pixel: 4000 x 4096 /
  // 6000 = 2730.67 gives 2731. The tall picture below rounds the other way, 4096 x 4096 / 5000 =
  // 3355.44 giving 3355.
  EXPECT_EQ(wide->height, 2731u);
  // Three bytes a pixel with no padding at the end of a row.
  EXPECT_EQ(wide->rgb.size(), 4096u * 2731u * 3u);

  const std::string png = dir.file("tall.png");
  testing::write_png(png, testing::solid_image(4096, 5000, {10, 200, 30}));
  auto tall = load_image(png);
  ASSERT_TRUE(tall.ok()) << tall.error().text();
  EXPECT_EQ(tall->width, 3355u);
  EXPECT_EQ(tall->height, 4096u);
  // A flat picture stays exactly flat through the filter.
  EXPECT_EQ(testing::pixel_at(*tall, 1000, 2000), (Rgb{10, 200, 30}));
}

TEST(LoadImage, KeepsAPictureOfExactly4096Unfiltered) {
  TempDir dir;
  const std::string path = dir.file("square.png");
  // A checkerboard would be blurred by any resampling.
  testing::write_png(path, testing::make_image(4096, 4096, 3, 8, [](std::size_t x, std::size_t y, std::uint16_t* p) {
    // Neighbours differ by the full range, so even a slight blend or a shift of one pixel changes
    // the values checked below.
    const std::uint16_t v = (x + y) % 2 ? 255 : 0;
    p[0] = p[1] = p[2] = v;
  }));
  auto pic = load_image(path);
  ASSERT_TRUE(pic.ok()) << pic.error().text();
  ASSERT_EQ(pic->width, 4096u);
  ASSERT_EQ(pic->height, 4096u);
  // Each number is a position counted along the rows: 4095 is the last pixel of the first row, and
  // 2048 x 4096 + 7 is x 7, y 2048, where the odd sum means white.
  for (std::size_t i : {0u, 1u, 4095u, 2048u * 4096u + 7u}) {
    const std::size_t x = i % 4096, y = i / 4096;
    EXPECT_EQ(testing::pixel_at(*pic, x, y)[0], (x + y) % 2 ? 255 : 0) << x << "," << y;
  }
}

TEST(LoadImage, LaysAlphaOntoWhite) {
  TempDir dir;
  const std::string path = dir.file("alpha.png");
  testing::write_png(path, testing::make_image(4, 1, 4, 8, [](std::size_t x, std::size_t, std::uint16_t* p) {
    // One pixel for each kind of alpha: fully clear over black, about half, fully solid, and the
    // smallest step above clear.
    const std::uint16_t px[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 128}, {0, 0, 255, 255}, {10, 20, 30, 1}};
    std::copy(px[x], px[x] + 4, p);
  }));
  auto pic = load_image(path);
  ASSERT_TRUE(pic.ok()) << pic.error().text();
  EXPECT_EQ(testing::pixel_at(*pic, 0, 0), kWhite);
  // Each channel is (colour x alpha + 255 x (255 - alpha)) / 255. With alpha 128, red stays 255
  // and the two zero channels become 127. With alpha 1, the last pixel's 10, 20 and 30 all end up
  // at 254.
  EXPECT_EQ(testing::pixel_at(*pic, 1, 0), (Rgb{255, 127, 127}));
  EXPECT_EQ(testing::pixel_at(*pic, 2, 0), kBlue);
  EXPECT_EQ(testing::pixel_at(*pic, 3, 0), (Rgb{254, 254, 254}));
}

TEST(LoadImage, TurnsAJpegByItsExifOrientation) {
  TempDir dir;
  const std::string path = dir.file("turned.jpg");
  testing::write_jpeg(path, testing::marked_picture(4000, 3000, 200), 85);
  testing::ExifFields exif;
  exif.orientation = 6;
  // Degrees, minutes and seconds are each a numerator over a denominator, so 2964/100 is 29.64
  // seconds. The position makes the orientation one field among several in the EXIF data.
  exif.latitude = {{{48, 1}, {51, 1}, {2964, 100}}};
  exif.latitude_ref = "N";
  exif.longitude = {{{2, 1}, {17, 1}, {4020, 100}}};
  exif.longitude_ref = "E";
  // The EXIF data goes into the picture file already on disk, so this has to follow write_jpeg.
  testing::write_exif(path, exif);
  auto pic = load_image(path);
  ASSERT_TRUE(pic.ok()) << pic.error().text();
  // The sides swap, and both stay under 4096, so nothing is scaled and the marks keep their 200
  // pixels.
  EXPECT_EQ(pic->width, 3000u);
  EXPECT_EQ(pic->height, 4000u);
  // A quarter turn clockwise: the top-left corner goes to the top-right, the
  // top-right one to the bottom-right.
  EXPECT_TRUE(testing::near(testing::pixel_at(*pic, 2950, 50), kRed, 30));
  // The samples lie 50 pixels in from the corners, well inside the marks, and the tolerance of 30
  // allows for JPEG loss.
  EXPECT_TRUE(testing::near(testing::pixel_at(*pic, 2950, 3950), kBlue, 30));
  // This pixel comes from x 50, y 2949 of the source, its bottom-left corner, which has no mark
  // and shows the grey ground.
  EXPECT_TRUE(testing::near(testing::pixel_at(*pic, 50, 50), (Rgb{200, 200, 200}), 30));
}

// Orientation values 1 to 8 on a TIFF, where libtiff itself could turn the
// picture too: each turn must happen exactly once.
TEST(LoadImage, AppliesEveryOrientationOnce) {
  // Red and blue together tell a turn from a mirror image. A second turn would show as well:
  // orientation 3 done twice brings red back to 0,0 where 5,3 is expected, and 6 done twice gives
  // 6 x 4 instead of 4 x 6.
  struct Case {
    int orientation;
    std::size_t width, height;   // after the turn
    std::size_t red_x, red_y;    // where the top-left block ends up
    std::size_t blue_x, blue_y;  // where the top-right block ends up
  };
  // The source is 6 x 4 with 1-pixel marks in its two top corners.
  const Case cases[] = {
      {1, 6, 4, 0, 0, 5, 0}, {2, 6, 4, 5, 0, 0, 0}, {3, 6, 4, 5, 3, 0, 3}, {4, 6, 4, 0, 3, 5, 3},
      {5, 4, 6, 0, 0, 0, 5}, {6, 4, 6, 3, 0, 3, 5}, {7, 4, 6, 3, 5, 3, 0}, {8, 4, 6, 0, 5, 0, 0},
  };
  TempDir dir;
  const Picture marked = testing::marked_picture(6, 4, 1);
  // The marks are copied sample by sample because the writers take this image type and not a
  // Picture.
  const auto image = testing::make_image(6, 4, 3, 8, [&](std::size_t x, std::size_t y, std::uint16_t* p) {
    const auto c = testing::pixel_at(marked, x, y);
    p[0] = c[0], p[1] = c[1], p[2] = c[2];
  });
  for (const Case& c : cases) {
    const std::string path = dir.file("o" + std::to_string(c.orientation) + ".tif");
    testing::write_tiff(path, image, c.orientation);
    auto pic = load_image(path);
    ASSERT_TRUE(pic.ok()) << pic.error().text();
    EXPECT_EQ(pic->width, c.width) << c.orientation;
    EXPECT_EQ(pic->height, c.height) << c.orientation;
    // The colours are compared exactly, which also shows that the turn moves pixels without
    // blending them.
    EXPECT_EQ(testing::pixel_at(*pic, c.red_x, c.red_y), kRed) << c.orientation;
    EXPECT_EQ(testing::pixel_at(*pic, c.blue_x, c.blue_y), kBlue) << c.orientation;
  }
}

TEST(LoadImage, ReadsOrientationFromPngAndWebpExif) {
  TempDir dir;
  testing::ExifFields exif;
  exif.orientation = 8;
  const Picture marked = testing::marked_picture(8, 4, 1);
  const auto image = testing::make_image(8, 4, 3, 8, [&](std::size_t x, std::size_t y, std::uint16_t* p) {
    const auto c = testing::pixel_at(marked, x, y);
    p[0] = c[0], p[1] = c[1], p[2] = c[2];
  });
  testing::PngOptions before, after;
  before.exif = after.exif = testing::exif_block(exif);
  // The two PNG files carry the same EXIF block and differ in its place. Behind the pixel data it
  // is missed by a reader that stops once it has the pixels.
  after.exif_after_pixels = true;
  testing::write_png(dir.file("before.png"), image, before);
  testing::write_png(dir.file("after.png"), image, after);
  testing::write_webp(dir.file("turned.webp"), image);
  testing::write_exif(dir.file("turned.webp"), exif);
  for (const char* name : {"before.png", "after.png", "turned.webp"}) {
    auto pic = load_image(dir.file(name));
    ASSERT_TRUE(pic.ok()) << name << ": " << pic.error().text();
    EXPECT_EQ(pic->width, 4u) << name;
    EXPECT_EQ(pic->height, 8u) << name;
    // A quarter turn anticlockwise puts the top-left corner at the bottom-left.
    EXPECT_EQ(testing::pixel_at(*pic, 0, 7), kRed) << name;
    // The top-right corner of the source, x 7, y 0, lands at 0,0. The exact match for the WebP
    // file relies on its pixels being stored without loss.
    EXPECT_EQ(testing::pixel_at(*pic, 0, 0), kBlue) << name;
  }
}

TEST(LoadImage, TakesTheFormatFromTheBytesBeforeTheName) {
  TempDir dir;
  // The two names are swapped on purpose: if the name decided, each file would go to the other
  // format's decoder and fail.
  testing::write_png(dir.file("photo.jpg"), testing::solid_image(3, 2, {0, 255, 0}));
  testing::write_jpeg(dir.file("photo.png"), testing::make_picture(16, 8, [](std::size_t, std::size_t) {
    return Rgb{0, 0, 255};
  }));
  auto png = load_image(dir.file("photo.jpg"));
  ASSERT_TRUE(png.ok()) << png.error().text();
  EXPECT_EQ(testing::pixel_at(*png, 1, 1), (Rgb{0, 255, 0}));
  auto jpeg = load_image(dir.file("photo.png"));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().text();
  EXPECT_EQ(jpeg->width, 16u);
  EXPECT_TRUE(testing::near(testing::pixel_at(*jpeg, 8, 4), kBlue, 8));
}

TEST(LoadImage, ReportsTheFirstAttemptsFailure) {
  TempDir dir;
  const std::string folder = dir.file("folder.png");
  // Writing a file inside it makes folder.png a real folder with a picture's extension, so the
  // refusal must come from what the path is and not from its name.
  dir.write("folder.png/x", "");
  // failure is compared as the start of the error text. Where it ends in a colon and a space, the
  // decoder's own words follow and are left unchecked.
  struct Case {
    std::string name, bytes, failure;
  };
  // Files without a known signature go by their extension, and noname has neither. Where the bytes
  // are known they win: icon.png is reported as ICO, not as a broken PNG. Strings that start with
  // a zero byte are given their length, since they would otherwise be cut to nothing.
  const Case cases[] = {
      {"notes.png", "just some words, not a picture\n",
       "can't decode the PNG picture: not a PNG file"},
      {"empty.jpg", "", "can't decode the JPEG picture: "},
      {"empty.gif", "", "can't decode the GIF picture: "},
      {"notes.webp", "RIFF words", "can't decode the WebP picture: "},
      {"notes.tif", "words", "can't decode the TIFF picture: "},
      {"notes.bmp", "words", "can't decode the BMP picture: not a BMP file"},
      {"notes.txt", "words", "unknown picture format"},
      {"noname", "", "unknown picture format"},
      {"icon.png", std::string("\0\0\1\0\1\0\x10\x10", 8), "there is no decoder for ICO pictures"},
      {"image.avif", std::string("\0\0\0\x1c" "ftypavif", 12), "there is no decoder for AVIF pictures"},
      {"netpbm.dat", "P6\n2 2\n255\n", "there is no decoder for PNM pictures"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    testing::write_bytes(path, c.bytes);
    auto pic = load_image(path);
    ASSERT_FALSE(pic.ok()) << c.name;
    EXPECT_EQ(pic.error().text().substr(0, c.failure.size()), c.failure) << c.name << ": " << pic.error().text();
  }
  auto missing = load_image(dir.file("missing.jpg"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "can't open the picture: no such file or directory");
  auto is_folder = load_image(folder);
  ASSERT_FALSE(is_folder.ok());
  EXPECT_EQ(is_folder.error().text(), "can't open the picture: it is a folder");
  // Refused at once, never waited on or read; and no EXIF either.
  ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0644), 0);
  // Opening a pipe that has no writer can block, and /dev/zero has no end, so a loader that went
  // ahead would hang here instead of failing a check.
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.jpg").c_str()), 0);
  EXPECT_EQ(load_image(dir.file("pipe.jpg")).error().text(), "can't open the picture: not a regular file");
  EXPECT_EQ(load_image(dir.file("zero.jpg")).error().text(), "can't open the picture: it is a link");
  // read_exif has no error to report: a path it will not read gives an empty object, the same as a
  // picture without EXIF data.
  EXPECT_EQ(read_exif(dir.file("pipe.jpg")), nlohmann::json::object());
  EXPECT_EQ(read_exif(dir.file("zero.jpg")), nlohmann::json::object());
}

// The looks pass decodes pictures on a pool: every format on many threads at
// once gives what one thread gives.
TEST(LoadImage, ManyThreadsAtOnce) {
  TempDir dir;
  // Red wraps at 256 to stay within 8 bits, and alpha changes from pixel to pixel so that blending
  // onto white runs in the threads too.
  const auto rgba = testing::make_image(300, 200, 4, 8, [](std::size_t x, std::size_t y, std::uint16_t* p) {
    p[0] = static_cast<std::uint16_t>(x % 256), p[1] = static_cast<std::uint16_t>(y), p[2] = 50;
    p[3] = static_cast<std::uint16_t>((x + y) % 256);
  });
  // At 5000 pixels wide this one is scaled down, which puts the resampling filter under the same
  // load. The TIFF below has orientation 6, so turning is covered as well.
  testing::write_jpeg(dir.file("a.jpg"), testing::photo_like(5000, 300), 80);
  testing::write_png(dir.file("a.png"), rgba);
  testing::write_webp(dir.file("a.webp"), rgba);
  testing::write_tiff(dir.file("a.tif"), rgba, 6);
  testing::write_bmp(dir.file("a.bmp"), rgba);
  testing::ExifFields exif;
  exif.make = "Maker";
  testing::write_exif(dir.file("a.jpg"), exif);
  const std::vector<std::string> names{"a.jpg", "a.png", "a.webp", "a.tif", "a.bmp"};
  std::vector<Picture> once;
  // The reference results are made before any thread starts, in the order of names, so once[k]
  // belongs to names[k].
  for (const auto& n : names) once.push_back(*load_image(dir.file(n)));
  // The threads count their mismatches here, and the main thread makes the one check after joining
  // them.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it while the threads run. What is held by reference
    // outlives them, as they are joined in this function.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          // Each thread starts at a different place in the list, so different decoders run side by
          // side. With 8 threads and 5 names, threads 0 and 5 start on the same file, so one
          // format also meets itself.
          const std::size_t k = (i + static_cast<std::size_t>(t)) % names.size();
          auto pic = load_image(dir.file(names[k]));
          if (!pic.ok() || pic->rgb != once[k].rgb) ++mismatches;
          // With a maker and no model in the EXIF data, the camera is the maker alone.
          if (read_exif(dir.file("a.jpg")).value("camera", "") != "Maker") ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(EncodeJpeg, WritesABaselineJfifFileAtTheClampedQuality) {
  const Picture pic = testing::photo_like(64, 48);
  auto q85 = encode_jpeg(pic, kPageJpegQuality);
  ASSERT_TRUE(q85.ok()) << q85.error().text();
  const std::string bytes(q85->begin(), q85->end());
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");
  // The tag starts at byte 6, after the two-byte start marker, the two-byte segment marker and the
  // two-byte length. Its closing zero is part of it, hence the explicit 5.
  EXPECT_EQ(bytes.substr(6, 5), std::string("JFIF\0", 5));
  // Searching the whole file works because JPEG puts a zero byte after any 0xFF inside the
  // compressed data, so these pairs cannot turn up there by chance.
  EXPECT_NE(bytes.find("\xff\xc0"), std::string::npos);  // baseline frame
  EXPECT_EQ(bytes.find("\xff\xc2"), std::string::npos);  // no progressive frame
  // The first luminance step of the standard table (16) at quality 85 is
  // scaled by 200 - 2 x 85 = 30 %: 5.
  const std::size_t dqt = bytes.find("\xff\xdb");
  ASSERT_NE(dqt, std::string::npos);
  // The marker takes two bytes, the length two and the table number one, so the first step is at
  // offset 5. The cast is needed because char may be signed.
  EXPECT_EQ(static_cast<unsigned char>(bytes[dqt + 5]), 5);

  // 0 is raised to 1 and 255 lowered to 100. The last line checks that the quality counts between
  // those ends, so the equal pairs do not come from ignoring it.
  EXPECT_EQ(*encode_jpeg(pic, 0), *encode_jpeg(pic, 1));
  EXPECT_EQ(*encode_jpeg(pic, 255), *encode_jpeg(pic, 100));
  EXPECT_NE(*encode_jpeg(pic, 82), *encode_jpeg(pic, 86));

  TempDir dir;
  testing::write_bytes(dir.file("back.jpg"), std::string(q85->begin(), q85->end()));
  auto back = load_image(dir.file("back.jpg"));
  ASSERT_TRUE(back.ok());
  // The round trip through the decoder is lossy, so the pixel is compared within 12 steps.
  EXPECT_TRUE(testing::near(testing::pixel_at(*back, 30, 20), testing::pixel_at(pic, 30, 20), 12));
}

TEST(EncodeJpeg, RefusesPicturesTheEncoderCannotTake) {
  Picture short_buffer = testing::photo_like(8, 8);
  // 8 x 8 pixels need 192 bytes, and this leaves 191. An encoder that trusted the size would read
  // past the end.
  short_buffer.rgb.pop_back();
  struct Case {
    const char* name;
    Picture picture;
    const char* text;  // the whole text; null: the encoder's own causes follow
  } cases[] = {
      {"no columns", Picture{0, 10, {}}, nullptr},
      {"wider than JPEG allows", Picture{70000, 1, {}}, nullptr},
      {"a buffer short of the size",
       short_buffer, "can't encode the JPEG: the pixel buffer does not match the picture's size"},
  };
  for (const Case& c : cases) {
    auto encoded = encode_jpeg(c.picture, 85);
    ASSERT_FALSE(encoded.ok()) << c.name;
    // message() is the outer sentence alone, the same for each refusal. The reason sits in
    // causes(), and text() joins the two with a colon.
    EXPECT_EQ(encoded.error().message(), "can't encode the JPEG") << c.name;
    EXPECT_FALSE(encoded.error().causes().empty()) << c.name;
    if (c.text) {
      EXPECT_EQ(encoded.error().text(), c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace quenzo
