// Thumbnails through the desktop's real thumbnailers (gdk-pixbuf, evince,
// ffmpegthumbnailer, gsf-office) on files the test makes, with the
// freedesktop cache in the test's own XDG_CACHE_HOME; the cache rules and
// the picture conversion with a scripted source.
#include "app/native/thumbnails.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/native/desktop_thumbnails.h"
#include "app/native/digest.h"
#include "core/settings/paths.h"
#include "tests/app/native/native_home.h"
#include "tests/support/image_maker.h"
#include "tests/support/media_maker.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;

struct Size {
  int width = 0, height = 0;
};

// The R, G, B, A of the PNG's middle pixel (all 0 when it does not decode).
std::array<int, 4> middle_pixel(const std::string& path) {
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!p) return {};
  int n = gdk_pixbuf_get_n_channels(p);
  // Rows may be padded, so the row offset uses the rowstride and not width x channels. A picture
  // without an alpha channel is reported as opaque, with 255.
  const guchar* px = gdk_pixbuf_read_pixels(p) + (gdk_pixbuf_get_height(p) / 2) * gdk_pixbuf_get_rowstride(p) +
                     (gdk_pixbuf_get_width(p) / 2) * n;
  std::array<int, 4> out{px[0], px[1], px[2], n == 4 ? px[3] : 255};
  g_object_unref(p);
  return out;
}

// The PNG's size, or 0 x 0 when it does not decode.
Size png_size(const std::string& path) {
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!p) return {};
  Size s{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)};
  g_object_unref(p);
  return s;
}

std::string docx_with_thumbnail(const testing::TempDir& dir) {
  std::string jpeg = dir.file("thumb-source.jpg");
  testing::write_jpeg(jpeg, testing::photo_like(300, 400));
  std::string out = dir.file("letter.docx");
  testing::make_zip(out, {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\" Target=\"docProps/thumbnail.jpeg\"/>"
       "</Relationships>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
       "<w:body><w:p><w:r><w:t>Dear reader</w:t></w:r></w:p></w:body></w:document>"},
      {"docProps/thumbnail.jpeg", testing::read_all(jpeg), true},
  });
  return out;
}

// Fixture for the real desktop source. The thumbs folder isn't created here; cached_thumbnail has
// to make it inside the temporary folder.
class DesktopThumbnails : public ::testing::Test {
 protected:
  std::string folder() const { return dir.file("thumbs"); }
  testing::TempDir dir;
};

TEST_F(DesktopThumbnails, RealFilesGetTheirThumbnailers) {
  testing::TestImage png = testing::solid_image(640, 480, {20, 120, 220});
  testing::write_png(dir.file("shot.png"), png);
  testing::write_jpeg(dir.file("photo.jpg"), testing::photo_like(800, 600));
  testing::write_bytes(dir.file("paper.pdf"), testing::make_pdf({testing::PdfPage({"Quarterly figures"})}));
  testing::make_video(dir.file("clip.mp4"), 1.0, 320, 240, false);
  std::string docx = docx_with_thumbnail(dir);
  for (const std::string name : {"shot.png", "photo.jpg", "paper.pdf", "clip.mp4", "letter.docx"}) {
    std::string source = dir.file(name);
    auto made = desktop_thumbnail_source().thumbnail(source, 256);
    ASSERT_TRUE(made.ok()) << name << ": " << made.error().text();
    EXPECT_GT(made->width, 0u) << name;
    EXPECT_LE(std::max(made->width, made->height), 256u) << name;
    // Four bytes a pixel with no padding between rows, which is the layout that the PNG writer
    // expects.
    EXPECT_EQ(made->pixels.size(), std::size_t(made->width) * made->height * 4) << name;
    // The same file through the cache: the written PNG must have the size of the picture obtained
    // directly, so the cache doesn't scale it again.
    auto cached = cached_thumbnail(source, 256, folder(), desktop_thumbnail_source());
    ASSERT_TRUE(cached.ok()) << name << ": " << cached.error().text();
    Size s = png_size(*cached);
    EXPECT_EQ(s.width, int(made->width)) << name;
    EXPECT_EQ(s.height, int(made->height)) << name;
  }
  // The colours come through in their order, opaque.
  auto middle = middle_pixel(cached_thumbnail(dir.file("shot.png"), 256, folder(), desktop_thumbnail_source()).value());
  EXPECT_NEAR(middle[0], 20, 2);
  EXPECT_NEAR(middle[1], 120, 2);
  EXPECT_NEAR(middle[2], 220, 2);
  EXPECT_EQ(middle[3], 255);
  // The desktop's own cache holds them too, for the file manager's use.
  EXPECT_GE(std::distance(fs::directory_iterator(testing::native_home().cache_home + "/thumbnails/large"),
                          fs::directory_iterator()),
            5);
}

TEST_F(DesktopThumbnails, ATextFileGetsItsIconAtMostTwoHundredFiftySix) {
  std::string text = dir.write("notes.txt", "shopping list\n");
  // No thumbnailer takes plain text, so the source fails and the cached call falls back to the
  // icon. The icon is asked for at no more than 256: a side of 512 gives 256, while 48 stays 48.
  EXPECT_FALSE(desktop_thumbnail_source().thumbnail(text, 512).ok());
  auto cached = cached_thumbnail(text, 512, folder(), desktop_thumbnail_source());
  ASSERT_TRUE(cached.ok()) << cached.error().text();
  Size s = png_size(*cached);
  EXPECT_EQ(s.width, 256);
  EXPECT_EQ(s.height, 256);
  auto small = cached_thumbnail(text, 48, folder(), desktop_thumbnail_source());
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(png_size(*small).width, 48);
}

// A source that paints a plain picture and counts its calls.
class CountingSource : public ThumbnailSource {
 public:
  Result<ShellPicture> thumbnail(const std::string&, std::uint32_t side) override {
    // Atomic because TwoRequestsForOneKeyRenderOnce calls in from two threads; delay then keeps a
    // render going long enough for the requests to overlap.
    ++thumbnails;
    std::this_thread::sleep_for(delay);
    if (fail_thumbnail) return Error("no handler");
    // Half as high as it is wide, while the icon is square, so the size of a cached PNG tells
    // which one was used. A non-zero short_by leaves the buffer too small for the stated size.
    return ShellPicture{side, side / 2, std::vector<std::uint8_t>(std::size_t(side) * (side / 2) * 4 - short_by, 200)};
  }
  Result<ShellPicture> icon(const std::string&, std::uint32_t side) override {
    // Noted before the failure check, so refused requests are counted too.
    icon_sides.push_back(side);
    if (fail_icon) return Error("an empty thumbnail");
    return ShellPicture{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 90)};
  }
  std::atomic<int> thumbnails{0};
  std::vector<std::uint32_t> icon_sides;
  std::chrono::milliseconds delay{0};
  bool fail_thumbnail = false, fail_icon = false;
  std::size_t short_by = 0;
};

// Fixture for the cache rules, with the scripted source in place of the desktop. folder() lies two
// levels below the temporary folder and neither level exists at first, so a successful call has to
// create both.
class ThumbnailCache : public ::testing::Test {
 protected:
  std::string folder() const { return dir.file("cache/thumbs"); }
  std::size_t files_in_cache() const {
    // Iterating over a missing folder would throw, so it counts as empty. Every entry is counted,
    // which would also reveal a temporary file left behind.
    if (!fs::exists(folder())) return 0;
    return std::size_t(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()));
  }
  testing::TempDir dir;
  CountingSource source;
};

TEST_F(ThumbnailCache, SidesAreClampedAndNamesAreTheDigestOfTheKey) {
  struct Row {
    std::optional<std::uint32_t> in;
    std::uint32_t out;
  } rows[] = {{std::nullopt, 256}, {10, 32}, {32, 32}, {300, 300}, {1024, 1024}, {5000, 1024}, {0, 32}};
  for (const auto& r : rows) EXPECT_EQ(thumbnail_side(r.in), r.out);
  // The key joins path, size, modification time and side with "|", and the first 24 hex digits of
  // its digest name the file. A time before 1970 counts as 0, as the -5 below shows.
  EXPECT_EQ(thumbnail_file_name("/a b/c.jpg", 1234, 1700000000, 256),
            blake3_hex("/a b/c.jpg|1234|1700000000|256").substr(0, 24) + ".png");
  EXPECT_EQ(thumbnail_file_name("/x", 0, -5, 32), blake3_hex("/x|0|0|32").substr(0, 24) + ".png");
  std::string file = dir.write("pic.jpg", "bytes");
  struct stat st {};
  ::stat(file.c_str(), &st);
  auto made = cached_thumbnail(file, 32, folder(), source);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, folder() + "/" + thumbnail_file_name(file, 5, st.st_mtim.tv_sec, 32));
  // 10 and 32 share one file: the clamped side is in the key.
  EXPECT_EQ(*cached_thumbnail(file, thumbnail_side(10u), folder(), source), *made);
  // Asking for side 10 after 32 was a cache hit, so the source painted once.
  EXPECT_EQ(source.thumbnails, 1);
  EXPECT_EQ(png_size(*made).width, 32);
  EXPECT_EQ(png_size(*made).height, 16);
}

TEST_F(ThumbnailCache, TwoSidesTwoFilesAndATouchGivesANewName) {
  std::string file = dir.write("pic.jpg", "bytes");
  auto at256 = cached_thumbnail(file, 256, folder(), source);
  auto at512 = cached_thumbnail(file, 512, folder(), source);
  ASSERT_TRUE(at256.ok() && at512.ok());
  EXPECT_NE(*at256, *at512);
  EXPECT_EQ(files_in_cache(), 2u);
  // Moves the modification time and leaves the content alone: the time is part of the key, so the
  // same file at the same side gets a new name and a third render.
  struct utimbuf later {1800000000, 1800000000};
  ASSERT_EQ(::utime(file.c_str(), &later), 0);
  auto touched = cached_thumbnail(file, 256, folder(), source);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(*touched, *at256);
  EXPECT_TRUE(fs::exists(*at256));  // the old picture stays
  EXPECT_EQ(files_in_cache(), 3u);
  EXPECT_EQ(source.thumbnails, 3);
}

TEST_F(ThumbnailCache, AHitNeverOpensTheCacheFile) {
  std::string file = dir.write("pic.jpg", "bytes");
  auto made = cached_thumbnail(file, 100, folder(), source);
  ASSERT_TRUE(made.ok());
  // A hit is decided by the file's existence alone. The damaged content is neither noticed nor
  // repaired, and the source isn't asked again.
  std::ofstream(*made, std::ios::trunc) << "damaged";
  EXPECT_EQ(*cached_thumbnail(file, 100, folder(), source), *made);
  EXPECT_EQ(testing::read_all(*made), "damaged");
  EXPECT_EQ(source.thumbnails, 1);
}

TEST_F(ThumbnailCache, FailuresLeaveNoCacheFile) {
  std::string gone = dir.file("gone.jpg");
  auto missing = cached_thumbnail(gone, 256, folder(), source);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory");
  EXPECT_FALSE(fs::exists(folder()));  // nothing made, not even the folder

  std::string file = dir.write("pic.jpg", "bytes");
  // A 64 x 32 picture needs 8192 bytes and this one brings 8191, so it's refused before a file
  // takes its final name.
  source.short_by = 1;
  auto broken = cached_thumbnail(file, 64, folder(), source);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text(), "a broken thumbnail");
  EXPECT_EQ(files_in_cache(), 0u);  // no temporary file left either

  source.fail_thumbnail = true;
  source.fail_icon = true;
  auto neither = cached_thumbnail(file, 512, folder(), source);
  ASSERT_FALSE(neither.ok());
  // When both fail, the icon's error is the one reported, as the last thing tried; the thumbnail's
  // "no handler" is dropped.
  EXPECT_EQ(neither.error().text(), "an empty thumbnail");
  source.fail_icon = false;
  auto icon = cached_thumbnail(file, 512, folder(), source);
  ASSERT_TRUE(icon.ok());
  // Two requests, one failed and one successful, both with 512 lowered to 256. The broken
  // thumbnail earlier isn't among them: a bad picture is an error and doesn't lead to the icon.
  EXPECT_EQ(source.icon_sides, (std::vector<std::uint32_t>{256, 256}));
  EXPECT_EQ(png_size(*icon).width, 256);
}

TEST_F(ThumbnailCache, TwoRequestsForOneKeyRenderOnce) {
  std::string file = dir.write("pic.jpg", "bytes");
  source.delay = std::chrono::milliseconds(300);
  auto first = std::async(std::launch::async, [&] { return cached_thumbnail(file, 128, folder(), source); });
  auto second = std::async(std::launch::async, [&] { return cached_thumbnail(file, 128, folder(), source); });
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  // Holds however the threads fall: a request arriving during the render waits for it, and one
  // arriving later finds the finished file.
  EXPECT_EQ(source.thumbnails, 1);
  EXPECT_EQ(png_size(*a).width, 128);
  EXPECT_EQ(files_in_cache(), 1u);
}

TEST_F(ThumbnailCache, TheCommandUsesTheCacheFolder) {
  std::string file = dir.write("notes.txt", "words\n");
  // Goes through the real desktop source and the program's own cache folder, not the fixture's.
  // The side of 5000 is first clamped to 1024.
  auto made = thumbnail_command(file, 5000u);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(fs::path(*made).parent_path().string(), cache_dir() + "/thumbs");
  EXPECT_EQ(png_size(*made).width, 256);  // the icon, at min(1024, 256)
}

TEST(ShellPicture, PremultipliedPixelsComeOutStraight) {
  // B 64, G 32, R 16, A 128 and B, G, R 200, A 100, as the examples give them.
  auto p = picture_from_premultiplied_bgra(2, 1, {64, 32, 16, 128, 200, 200, 200, 100});
  // Each colour is multiplied by 255, divided by alpha and cut off: 16 x 255 / 128 = 31.875 gives
  // 31, 32 gives 63 and 64 gives 127. In the second pixel 200 x 255 / 100 = 510 is limited to 255.
  // Blue and red also change places.
  EXPECT_EQ(p.pixels, (std::vector<std::uint8_t>{31, 63, 127, 128, 255, 255, 255, 100}));
  // Alpha 0 and 255 keep their colours.
  auto edges = picture_from_premultiplied_bgra(2, 1, {1, 2, 3, 0, 4, 5, 6, 255});
  EXPECT_EQ(edges.pixels, (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 255}));
  // Every alpha byte 0: no alpha at all, fully opaque with its colours.
  auto opaque = picture_from_premultiplied_bgra(2, 1, {10, 20, 30, 0, 40, 50, 60, 0});
  EXPECT_EQ(opaque.pixels, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST(ShellPicture, RowsWithAStrideAndWithoutAlpha) {
  // Each row holds two pixels of three bytes and two bytes of padding, hence the stride of 8. If
  // the padding were read as pixels, the second row would begin with zeros.
  std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  auto p = picture_from_rows(2, 2, 3, 8, rgb);
  EXPECT_EQ(p.pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
  // A 2 x 2 picture needs 16 bytes and has 15, so write_png refuses it by its size.
  EXPECT_EQ(write_png(ShellPicture{2, 2, std::vector<std::uint8_t>(15)}, "/tmp/never.png").error().text(),
            "a broken thumbnail");
}

}  // namespace
}  // namespace quenzo
