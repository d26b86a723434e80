// Writes the seed inputs of the picture and PDF fuzz targets, made by the
// test fixture makers so no binary sample is kept in the tree:
//   seeds_images <picture corpus folder> <pdf corpus folder>
// Picture seeds start with the byte that picks their extension (the order of
// fuzz_load_image's list).
#include <cstdio>
#include <string>

#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace t = quenzo::testing;

namespace {

// Implicit conversion to char makes each name a raw byte, so png is the value 0 and heic the value
// 6, not the digits '0' and '6'.
enum Ext : char { png = 0, jpg = 1, gif = 2, webp = 3, tif = 4, bmp = 5, heic = 6 };

// Reads the finished file back and puts the extension byte in front, so a picture of n bytes
// becomes a seed of n + 1. The file must be fully written before the call.
void keep(const std::string& corpus, const std::string& name, char ext, const std::string& file) {
  t::write_bytes(corpus + "/" + name, std::string(1, ext) + t::read_all(file));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: seeds_images <picture corpus> <pdf corpus>\n");
    return 2;
  }
  const std::string pics = argv[1], pdfs = argv[2];
  t::TempDir dir;
  const auto f = [&](const char* name) { return dir.file(name); };
  const quenzo::Picture photo = t::photo_like(24, 16);
  // A gradient that stays inside 8 bits: at the far corner, x = 8 and y = 6 give red 160, green
  // 180 and alpha 210. Alpha is 0 at the origin, so the picture holds transparent and partly
  // opaque pixels.
  const auto rgba = t::make_image(9, 7, 4, 8, [](std::size_t x, std::size_t y, std::uint16_t* p) {
    p[0] = static_cast<std::uint16_t>(x * 20), p[1] = static_cast<std::uint16_t>(y * 30), p[2] = 90;
    p[3] = static_cast<std::uint16_t>((x + y) * 15);
  });
  t::ExifFields exif;
  exif.orientation = 6;
  exif.make = "Maker";
  exif.date_original = "2021:05:01 09:30:00";
  // Degrees, minutes and seconds as fractions: 2964/100 is 29.64 seconds, so this reads as about
  // 48.8582 degrees north. The "W" below makes the longitude negative once signed.
  exif.latitude = {{{48, 1}, {51, 1}, {2964, 100}}};
  exif.latitude_ref = "N";
  exif.longitude = {{{2, 1}, {17, 1}, {4020, 100}}};
  exif.longitude_ref = "W";

  t::write_png(f("a.png"), rgba);
  keep(pics, "rgba.png", png, f("a.png"));
  t::PngOptions options;
  options.interlace = true;
  options.exif = t::exif_block(exif);
  t::write_png(f("b.png"), t::solid_image(5, 5, {1000, 40000}, 16), options);
  keep(pics, "grey16-adam7-exif.png", png, f("b.png"));
  // The second palette entry has alpha 0, so columns alternate between opaque red and fully
  // transparent.
  t::write_palette_png(f("c.png"), 6, 3, {{255, 0, 0, 255}, {0, 0, 255, 0}},
                       [](std::size_t x, std::size_t) { return static_cast<std::uint8_t>(x % 2); });
  keep(pics, "palette.png", png, f("c.png"));

  t::write_jpeg(f("a.jpg"), photo, 80);
  t::write_exif(f("a.jpg"), exif);
  keep(pics, "exif.jpg", jpg, f("a.jpg"));
  // 17 by 9 is one more than a multiple of 8 each way, which leaves partly filled JPEG blocks at
  // the right and bottom edges.
  t::write_grey_jpeg(f("b.jpg"), 17, 9, 100);
  keep(pics, "grey.jpg", jpg, f("b.jpg"));
  t::write_cmyk_jpeg(f("c.jpg"), 16, 16, {10, 200, 30, 40});
  keep(pics, "cmyk.jpg", jpg, f("c.jpg"));

  t::GifLayout layout;
  layout.screen_width = 12, layout.screen_height = 8;
  // The frame overhangs the 12 by 8 screen: 4 + 10 reaches column 14 and 2 + 9 reaches row 11, so
  // a reader has to clip it.
  layout.left = 4, layout.top = 2, layout.width = 10, layout.height = 9;
  layout.palette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}};
  layout.index = [](int x, int y) { return static_cast<std::uint8_t>((x + y) % 4); };
  layout.transparent = 1;
  layout.interlace = true;
  layout.extra_frames = 1;
  t::write_gif(f("a.gif"), layout);
  keep(pics, "frames.gif", gif, f("a.gif"));

  t::write_webp(f("a.webp"), rgba, true);
  keep(pics, "alpha.webp", webp, f("a.webp"));
  t::write_webp(f("b.webp"), t::solid_image(16, 16, {1, 2, 3}), false);
  t::write_exif(f("b.webp"), exif);
  keep(pics, "lossy-exif.webp", webp, f("b.webp"));
  t::write_animated_webp(f("c.webp"), 16, 12, {{t::solid_image(8, 6, {255, 0, 0, 255}), 2, 4, 50},
                                               {t::solid_image(16, 12, {0, 0, 255, 128}), 0, 0, 50}});
  keep(pics, "anim.webp", webp, f("c.webp"));

  t::write_tiff(f("a.tif"), rgba, 6);
  keep(pics, "rgba-turned.tif", tif, f("a.tif"));
  t::write_tiff(f("b.tif"), t::solid_image(3, 5, {60000, 2, 3}, 16), 1);
  keep(pics, "rgb16.tif", tif, f("b.tif"));
  // This maker returns bytes, so they pass through the scratch folder for keep to read.
  t::write_bytes(f("c.tif"), t::many_page_tiff(4));
  keep(pics, "pages.tif", tif, f("c.tif"));

  t::write_bmp(f("a.bmp"), rgba);
  keep(pics, "rgba.bmp", bmp, f("a.bmp"));
  t::write_bmp(f("b.bmp"), t::solid_image(5, 3, {9, 8, 7}));
  keep(pics, "rgb.bmp", bmp, f("b.bmp"));

  // HEIC writing may fail; the seed is then left out and the run still succeeds.
  if (t::write_heic(f("a.heic"), photo, 50)) keep(pics, "photo.heic", heic, f("a.heic"));

  // PDF seeds get no leading byte, because fuzz_pdf_render writes its whole input to a .pdf file.
  // Two pages let its loop render both and then ask for index 2, past the end.
  t::write_cairo_pdf(pdfs + "/text.pdf", {{200, 300, {"Hello", "page one"}}, {300, 200, {"two"}}});
  t::write_bytes(pdfs + "/rotated.pdf", t::rotated_pdf(120, 80, 90));
  t::write_bytes(pdfs + "/locked.pdf", t::password_pdf());
  return 0;
}
