// Picture and page fixtures for tests, written with the same libraries the
// readers use (libjpeg-turbo, libpng, giflib, libwebp, libtiff, libheif,
// Exiv2, cairo). Every writer aborts the test program when it cannot write,
// so a test never runs on a half-made fixture. Not thread-safe to share one
// call's arguments; separate calls may run on separate threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/picture.h"

namespace quenzo::testing {

// A picture of 1 to 4 channels (grey, grey + alpha, RGB, RGBA) of 8 or 16
// bits; samples row by row, one per channel.
struct TestImage {
  std::size_t width = 0;
  std::size_t height = 0;
  int channels = 3;
  int bits = 8;
  std::vector<std::uint16_t> samples;

  std::uint16_t* at(std::size_t x, std::size_t y) {
    return samples.data() + (y * width + x) * static_cast<std::size_t>(channels);
  }
};

using PixelFill = std::function<void(std::size_t x, std::size_t y, std::uint16_t* pixel)>;
TestImage make_image(std::size_t width, std::size_t height, int channels, int bits, const PixelFill& fill);
TestImage solid_image(std::size_t width, std::size_t height, std::vector<std::uint16_t> pixel, int bits = 8);

using RgbFill = std::function<std::array<std::uint8_t, 3>(std::size_t x, std::size_t y)>;
Picture make_picture(std::size_t width, std::size_t height, const RgbFill& fill);
// Smooth colour ramps with fine texture: compresses like a photograph.
Picture photo_like(std::size_t width, std::size_t height);
// A solid picture with a red block at the top-left corner and a blue block
// at the top-right corner (each `mark` pixels square), to see turns.
Picture marked_picture(std::size_t width, std::size_t height, std::size_t mark);

// The RGB of one pixel of a Picture.
std::array<std::uint8_t, 3> pixel_at(const Picture& picture, std::size_t x, std::size_t y);
// Whether two colours differ by at most `tolerance` in every channel.
bool near(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b, int tolerance);

// The EXIF fields the tests write; unset ones are left out.
struct ExifFields {
  std::optional<int> orientation;
  std::optional<std::string> date_original;  // stored as given
  std::optional<std::string> date_time;
  std::optional<std::string> make;
  std::optional<std::string> model;
  // Three rationals (numerator, denominator) each, and the references.
  std::optional<std::array<std::pair<std::uint32_t, std::uint32_t>, 3>> latitude;
  std::optional<std::string> latitude_ref;
  std::optional<std::array<std::pair<std::uint32_t, std::uint32_t>, 3>> longitude;
  std::optional<std::string> longitude_ref;
};
// Writes the fields into an existing JPEG, TIFF or WebP file with Exiv2.
void write_exif(const std::string& path, const ExifFields& fields);
// The fields as a TIFF-structured EXIF block (for a PNG eXIf chunk).
std::string exif_block(const ExifFields& fields);

struct PngOptions {
  bool interlace = false;
  int compression = 1;     // zlib level
  std::string exif;        // an eXIf chunk's content when not empty
  bool exif_after_pixels = false;
};
void write_png(const std::string& path, const TestImage& image, const PngOptions& options = {});
// A palette PNG: colours as RGBA (alpha below 255 goes to a tRNS chunk) and
// one palette index per pixel.
void write_palette_png(const std::string& path, std::size_t width, std::size_t height,
                       const std::vector<std::array<std::uint8_t, 4>>& palette,
                       const std::function<std::uint8_t(std::size_t x, std::size_t y)>& index);

void write_jpeg(const std::string& path, const Picture& picture, int quality = 90);
// Row by row, for pictures too large to hold: `row` fills width x 3 bytes
// of row y.
using RowFill = std::function<void(std::size_t y, std::uint8_t* row)>;
void write_jpeg(const std::string& path, std::size_t width, std::size_t height, const RowFill& row,
                int quality = 90);
void write_grey_jpeg(const std::string& path, std::size_t width, std::size_t height, std::uint8_t level);
// CMYK inks (0 = no ink) stored inverted with an Adobe marker, as
// Photoshop writes them.
void write_cmyk_jpeg(const std::string& path, std::size_t width, std::size_t height,
                     std::array<std::uint8_t, 4> cmyk);
// Any bytes as a file.
void write_bytes(const std::string& path, const std::string& bytes);

// 8-bit RGB or RGBA.
void write_webp(const std::string& path, const TestImage& image, bool lossless = true);
struct WebpFrame {
  TestImage image;  // 8-bit RGBA
  int x = 0, y = 0;  // even offsets on the canvas
  int duration_ms = 100;
};
void write_animated_webp(const std::string& path, int canvas_width, int canvas_height,
                         const std::vector<WebpFrame>& frames);

// 8 or 16 bits, 1 to 4 channels (extra channel as unassociated alpha), with
// the Orientation tag when not 1.
void write_tiff(const std::string& path, const TestImage& image, int orientation = 1);
// A TIFF of `pages` directories of 1 x 1 pixel, written by hand.
std::string many_page_tiff(std::size_t pages);

struct GifLayout {
  int screen_width = 0, screen_height = 0;
  int left = 0, top = 0, width = 0, height = 0;  // the first frame
  std::vector<std::array<std::uint8_t, 3>> palette;  // 2, 4, ... 256 colours
  std::function<std::uint8_t(int x, int y)> index;   // per frame pixel
  int transparent = -1;
  bool interlace = false;
  int extra_frames = 0;  // more frames after the first, all index 0
};
void write_gif(const std::string& path, const GifLayout& layout);

// 24-bit (RGB) or 32-bit (RGBA) BMP, rows bottom up as usual.
void write_bmp(const std::string& path, const TestImage& image);

// HEIC (HEVC) through libheif's encoder; false when the encoder is missing.
bool write_heic(const std::string& path, const Picture& picture, int quality = 80);

// PDF pages drawn with cairo: each page's size in points and text lines.
struct PdfPageLayout {
  double width = 595.276;   // A4 portrait
  double height = 841.89;
  std::vector<std::string> lines;
};
void write_cairo_pdf(const std::string& path, const std::vector<PdfPageLayout>& pages);
// One page of w x h points with /Rotate, a red block at the unturned page's
// top-left corner, written by hand.
std::string rotated_pdf(double width, double height, int rotate);
// A PDF whose encryption dictionary asks for a user password.
std::string password_pdf();

// Black text lines in DejaVu Sans on white, through cairo.
Picture text_picture(const std::vector<std::string>& lines, double font_px = 36,
                     std::size_t width = 900);

}  // namespace quenzo::testing
