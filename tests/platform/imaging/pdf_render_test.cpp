// PDF pages rendered through Poppler: sizes from the crop box turned by
// /Rotate, white paper, page counts and the failures of each step.
#include "platform/imaging/pdf_render.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;
using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb kRed{255, 0, 0}, kWhite{255, 255, 255};

// The document stays open in this scope until the page is drawn; a failure to open is passed on as
// the render's own error.
Result<Picture> render(const std::string& path, std::uint32_t index, std::uint32_t side) {
  auto doc = open_pdf(path);
  if (!doc) return doc.error();
  return render_pdf_page(**doc, index, side);
}

TEST(PdfRenderSize, LongerSideIsTheAskedOne) {
  struct Case {
    float w, h;
    std::uint32_t side, want_w, want_h;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {595.276f, 841.89f, 1280, 905, 1280}, {841.89f, 595.276f, 1280, 1280, 905}, {595.0f, 842.0f, 1280, 905, 1280},
      {100.0f, 100.0f, 64, 64, 64},         {0.5f, 0.25f, 10, 5, 3},              {nan, 50.0f, 100, 1, 100},
      {0.0f, 0.0f, 100, 1, 1},              {612.0f, 792.0f, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const PdfPageSize s = pdf_render_size(c.w, c.h, c.side);
    EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h << " at " << c.side;
    EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h << " at " << c.side;
  }
}

TEST(RenderPdfPage, PortraitAndLandscapeA4OnWhitePaper) {
  TempDir dir;
  const std::string path = dir.file("pages.pdf");
  testing::write_cairo_pdf(path, {{595.276, 841.89, {"Portrait page"}}, {841.89, 595.276, {"Landscape page"}},
                                  {612, 792, {"Letter"}}});
  auto doc = open_pdf(path);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  auto count = pdf_page_count(**doc);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3u);

  auto portrait = render_pdf_page(**doc, 0, 1280);
  ASSERT_TRUE(portrait.ok()) << portrait.error().text();
  EXPECT_EQ(portrait->width, 905u);
  EXPECT_EQ(portrait->height, 1280u);
  // Three bytes per pixel with no padding at the row ends, so code may index rows by width x 3.
  EXPECT_EQ(portrait->rgb.size(), 905u * 1280u * 3u);
  EXPECT_EQ(testing::pixel_at(*portrait, 20, 20), kRed);  // the block at the top-left corner
  EXPECT_EQ(testing::pixel_at(*portrait, 900, 1275), kWhite);

  auto landscape = render_pdf_page(**doc, 1, 1280);
  ASSERT_TRUE(landscape.ok()) << landscape.error().text();
  EXPECT_EQ(landscape->width, 1280u);
  EXPECT_EQ(landscape->height, 905u);

  auto small = render_pdf_page(**doc, 2, 300);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->width, 232u);  // 612 x 300 / 792 = 231.8
  EXPECT_EQ(small->height, 300u);

  // Indexes count from 0 but the message counts from 1: index 3 in this three-page file is
  // reported as page 4.
  auto past = render_pdf_page(**doc, 3, 1280);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), "there is no page 4 in the PDF");
}

// At side 400 one point is one pixel, so the expected spots follow from turning (10, 10) on the
// 400 x 200 page. A clockwise quarter turn sends (x, y) to (200 - y, x) = (190, 10), a half turn
// gives (390, 190), and 270 degrees gives (y, 400 - x) = (10, 390). Width and height swap for 90
// and 270.
TEST(RenderPdfPage, RotateTurnsThePageClockwise) {
  struct Case {
    int rotate;
    std::uint32_t width, height;
    std::size_t red_x, red_y;  // the unturned page's top-left block, after the turn
  };
  // A 400 x 200 point page at side 400; the block is 40 points (40 pixels).
  const Case cases[] = {
      {0, 400, 200, 10, 10}, {90, 200, 400, 190, 10}, {180, 400, 200, 390, 190}, {270, 200, 400, 10, 390},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("rotate" + std::to_string(c.rotate) + ".pdf");
    testing::write_bytes(path, testing::rotated_pdf(400, 200, c.rotate));
    auto pic = render(path, 0, 400);
    ASSERT_TRUE(pic.ok()) << c.rotate << ": " << pic.error().text();
    EXPECT_EQ(pic->width, c.width) << c.rotate;
    EXPECT_EQ(pic->height, c.height) << c.rotate;
    EXPECT_EQ(testing::pixel_at(*pic, c.red_x, c.red_y), kRed) << c.rotate;
    // The 40 pixel block sits in a corner and can't reach the middle, so white here shows that the
    // paper was filled.
    EXPECT_EQ(testing::pixel_at(*pic, c.width / 2, c.height / 2), kWhite) << c.rotate;
  }
}

TEST(OpenPdf, FailuresSayWhy) {
  TempDir dir;
  auto missing = open_pdf(dir.file("missing.pdf"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "no such file or directory");
  // Refused at once, never waited on or read.
  ASSERT_EQ(::mkfifo(dir.file("pipe.pdf").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.pdf").c_str()), 0);
  EXPECT_EQ(open_pdf(dir.file("pipe.pdf")).error().text(), "not a file");
  EXPECT_EQ(open_pdf(dir.file("zero.pdf")).error().text(), "not a file");

  testing::write_bytes(dir.file("notes.pdf"), "these are notes, not a PDF\n");
  auto notes = open_pdf(dir.file("notes.pdf"));
  ASSERT_FALSE(notes.ok());
  const std::string text = notes.error().text();
  // The 28 characters are the fixed opening up to the parenthesis. The reason inside is left open,
  // so the test doesn't depend on its wording.
  EXPECT_EQ(text.substr(0, 28), "Poppler can't open the PDF (") << text;
  EXPECT_EQ(text.back(), ')');

  testing::write_bytes(dir.file("locked.pdf"), testing::password_pdf());
  auto locked = open_pdf(dir.file("locked.pdf"));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().text(), "Poppler can't open the PDF (the PDF needs a password)");

  auto folder = open_pdf(dir.path());
  // Only the failure is checked for a folder, not its text.
  EXPECT_FALSE(folder.ok());
}

}  // namespace
}  // namespace quenzo
