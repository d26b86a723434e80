// load_image of large JPEGs fitted to 4096, against libjpeg-turbo's own
// decode of the same file at the nearest DCT scale (the coarsest scale M/8
// that still covers the fitted size), both measured in this run; prints the
// median times and their ratio. Goal: within 1.5 times.
//   images_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/pixels.h"
#include "core/readers/pictures/pictures.h"

namespace {

using Clock = std::chrono::steady_clock;

// The picture is the same on every run, because the noise starts from a fixed seed. Red ramps
// across, green ramps down and blue follows an XOR pattern, so the JPEG has both smooth areas and
// fine detail to decode.
quenzo::Picture photo_like(std::size_t w, std::size_t h) {
  quenzo::Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(w * h * 3);
  std::uint32_t seed = 7;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte of the seed gives -6 to 6, and one value shifts all three channels of a pixel
      // together. Red therefore spans 24 (0 + 30 - 6) to 235 (199 + 30 + 6).
      const int noise = static_cast<int>((seed >> 24) % 13) - 6;
      std::uint8_t* o = p.rgb.data() + (y * w + x) * 3;
      o[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 200 / w) + 30 + noise, 0, 255));
      o[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 200 / h) + 20 + noise, 0, 255));
      o[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((x ^ y) % 256) / 2 + 60 + noise, 0, 255));
    }
  }
  return p;
}

// libjpeg-turbo alone: the file decoded at scale m/8 into one RGB buffer.
std::size_t plain_decode(const std::string& path, unsigned m) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before the decompressor is created, since creation itself
  // may report through it. The standard handler ends the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  // Reading the header resets these fields to defaults, so they are set after it, and before the
  // start call, which computes output_width and output_height from them.
  c.out_color_space = JCS_RGB;
  c.scale_num = m;
  c.scale_denom = 8;
  jpeg_start_decompress(&c);
  std::vector<JSAMPLE> pixels(static_cast<std::size_t>(c.output_width) * c.output_height * 3);
  std::vector<JSAMPROW> rows(c.output_height);
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * c.output_width * 3;
  // One call may deliver fewer rows than asked for, so the loop goes on from output_scanline until
  // every row is in.
  while (c.output_scanline < c.output_height) {
    jpeg_read_scanlines(&c, rows.data() + c.output_scanline, c.output_height - c.output_scanline);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  std::fclose(f);
  return pixels.size();
}

// Sizes round up, as libjpeg's own scaled output does. For 6000 x 4000 fitted to 4096, m = 5 gives
// a width of 3750, too small, and m = 6 gives 4500, so the answer is 6.
unsigned nearest_scale(std::size_t w, std::size_t h) {
  const quenzo::PictureSize want = quenzo::fit_size(w, h, quenzo::kLoadSide);
  for (unsigned m = 1; m < 8; ++m) {
    if ((w * m + 7) / 8 >= want.width && (h * m + 7) / 8 >= want.height) return m;
  }
  return 8;
}

// Needs at least one run. An even count takes the upper of the two middle times.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and becomes one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  char tmpl[] = "/tmp/quenzo-images-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  struct Case {
    std::size_t w, h;
    const char* what;
  };
  const Case cases[] = {
      {4256, 2832, "12 MP, 4256 x 2832 (fitted)"},
      {4000, 3000, "12 MP, 4000 x 3000 (fits)"},
      {6000, 4000, "24 MP, 6000 x 4000 (fitted)"},
  };
  std::printf("load_image vs libjpeg-turbo decode at the nearest DCT scale, median of %d\n", runs);
  for (const Case& c : cases) {
    const std::string path = dir + "/photo.jpg";
    auto bytes = quenzo::encode_jpeg(photo_like(c.w, c.h), 90);
    if (!bytes) return 1;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
    const unsigned m = nearest_scale(c.w, c.h);
    // Both decoders run once untimed, so the file is in the page cache before either is measured.
    std::size_t sink = plain_decode(path, m);
    auto warm = quenzo::load_image(path);
    if (!warm) {
      std::fprintf(stderr, "%s\n", warm.error().text().c_str());
      return 1;
    }
    const double base = median_ms(runs, [&] { sink += plain_decode(path, m); });
    const double ours = median_ms(runs, [&] { sink += quenzo::load_image(path)->rgb.size(); });
    std::printf("%-30s -> %zu x %zu  file %.1f MB  scale %u/8: libjpeg %.1f ms, load_image %.1f ms, ratio %.2f\n",
                c.what, warm->width, warm->height, static_cast<double>(bytes->size()) / 1e6, m, base, ours,
                ours / base);
    // Using the sum keeps the decoded results observable, so the timed work cannot be optimised
    // away.
    if (sink == 0) std::puts("");
    // The folder must be empty for the rmdir at the end to succeed.
    unlink(path.c_str());
  }
  rmdir(dir.c_str());
  return 0;
}
