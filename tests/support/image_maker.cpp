/*
 * Makes image files for tests in PNG, JPEG, WebP, TIFF, GIF, BMP and HEIC, mostly through the
 * usual libraries, with BMP and the many-page TIFF put together byte by byte. Pixels come from
 * fill functions into a TestImage, which has interleaved 16-bit samples and a channel count, or a
 * Picture, which is 8-bit RGB; the writers then turn these into files. Exif fields are added to a
 * finished file by write_exif or turned into bytes to embed by exif_block. Failures that are
 * detected end the program through die(), so callers have no error to check, except that
 * write_heic returns false when there is no HEVC encoder.
 */
#include "tests/support/image_maker.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace quenzo::testing {

namespace {

// Aborts because a test run on a missing or broken fixture would fail for the wrong reason. As it
// does not return, callers can go on after a check without another branch.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "image fixture: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// Calls fill once for each pixel, row by row from the top, with a pointer to that pixel's samples.
// Samples the function leaves alone stay 0.
TestImage make_image(std::size_t width, std::size_t height, int channels, int bits, const PixelFill& fill) {
  TestImage img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.bits = bits;
  img.samples.assign(width * height * static_cast<std::size_t>(channels), 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) fill(x, y, img.at(x, y));
  }
  return img;
}

// The channel count is the length of pixel. Values are not scaled to bits, so white is 255 at 8
// bits and 65535 at 16.
TestImage solid_image(std::size_t width, std::size_t height, std::vector<std::uint16_t> pixel, int bits) {
  const int channels = static_cast<int>(pixel.size());
  return make_image(width, height, channels, bits, [&](std::size_t, std::size_t, std::uint16_t* p) {
    std::copy(pixel.begin(), pixel.end(), p);
  });
}

Picture make_picture(std::size_t width, std::size_t height, const RgbFill& fill) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(width * height * 3);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto c = fill(x, y);
      // Three bytes a pixel and no padding between rows: at width 10, the pixel x = 2, y = 1
      // starts at byte (10 + 2) * 3 = 36.
      std::memcpy(p.rgb.data() + (y * width + x) * 3, c.data(), 3);
    }
  }
  return p;
}

// Smooth gradients with a little noise, the same on every call because the seed is fixed. The seed
// moves on with each pixel, so the result depends on make_picture's row by row order.
Picture photo_like(std::size_t width, std::size_t height) {
  std::uint32_t seed = 12345;
  return make_picture(width, height, [&](std::size_t x, std::size_t y) {
    seed = seed * 1664525u + 1013904223u;
    // Uses the top byte because the low bits of such a generator repeat quickly. The remainder 0
    // to 8 becomes noise from -4 to 4.
    const int noise = static_cast<int>((seed >> 24) % 9) - 4;
    auto ch = [&](std::size_t a, std::size_t n, int off) {
      // With a = 50, n = 100 and an offset of 30 this is 100 + 30 = 130, give or take the noise.
      return static_cast<std::uint8_t>(std::clamp(static_cast<int>(a * 200 / (n ? n : 1)) + off + noise, 0, 255));
    };
    return std::array<std::uint8_t, 3>{ch(x, width, 30), ch(y, height, 20), ch(x + y, width + height, 40)};
  });
}

// A red square at the top left and a blue one at the top right on grey: where the two end up tells
// each quarter turn and mirroring apart. If they overlap, red wins.
Picture marked_picture(std::size_t width, std::size_t height, std::size_t mark) {
  return make_picture(width, height, [&](std::size_t x, std::size_t y) {
    if (y < mark && x < mark) return std::array<std::uint8_t, 3>{255, 0, 0};
    // Written as a sum because width - mark would wrap around for a mark wider than the picture.
    if (y < mark && x + mark >= width) return std::array<std::uint8_t, 3>{0, 0, 255};
    return std::array<std::uint8_t, 3>{200, 200, 200};
  });
}

// x and y must lie inside the picture; they are not checked.
std::array<std::uint8_t, 3> pixel_at(const Picture& picture, std::size_t x, std::size_t y) {
  const std::uint8_t* p = picture.rgb.data() + (y * picture.width + x) * 3;
  return {p[0], p[1], p[2]};
}

// Compares channel by channel, the tolerance included: 200 and 205 are near at 5 but not at 4.
// This allows for the small changes of lossy formats.
bool near(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > tolerance) return false;
  }
  return true;
}

namespace {

// Fields that are not set leave their tags untouched, so a fixture can lack any of them.
void fill_exif(Exiv2::ExifData& exif, const ExifFields& f) {
  // The cast picks the value type: Exiv2 stores a 16-bit unsigned number as a Short, the type Exif
  // gives this tag.
  if (f.orientation) exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*f.orientation);
  if (f.date_original) exif["Exif.Photo.DateTimeOriginal"] = *f.date_original;
  if (f.date_time) exif["Exif.Image.DateTime"] = *f.date_time;
  if (f.make) exif["Exif.Image.Make"] = *f.make;
  if (f.model) exif["Exif.Image.Model"] = *f.model;
  // Coordinates are lists of fractions, numerator and denominator, as Exif keeps degrees, minutes
  // and seconds. They carry no sign; the hemisphere is in the separate Ref tags.
  auto put_gps = [&](const char* key, const auto& parts) {
    Exiv2::URationalValue v;
    for (const auto& [n, d] : parts) v.value_.push_back({n, d});
    exif.add(Exiv2::ExifKey(key), &v);
  };
  if (f.latitude) put_gps("Exif.GPSInfo.GPSLatitude", *f.latitude);
  if (f.longitude) put_gps("Exif.GPSInfo.GPSLongitude", *f.longitude);
  if (f.latitude_ref) exif["Exif.GPSInfo.GPSLatitudeRef"] = *f.latitude_ref;
  if (f.longitude_ref) exif["Exif.GPSInfo.GPSLongitudeRef"] = *f.longitude_ref;
}

}  // namespace

// The file must already exist in a format Exiv2 can write. Reading the metadata first keeps what
// the file already holds, since writing puts back the whole set. Exiv2 reports failures by
// throwing, which ends in die().
void write_exif(const std::string& path, const ExifFields& fields) {
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    fill_exif(image->exifData(), fields);
    image->writeMetadata();
  } catch (const std::exception& e) {
    die("exif: " + std::string(e.what()));
  }
}

// The result is the bare TIFF structure in little-endian order, without the "Exif" marker that
// JPEG puts in front of it. A PNG eXIf chunk takes it in this form.
std::string exif_block(const ExifFields& fields) {
  Exiv2::ExifData exif;
  fill_exif(exif, fields);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  return std::string(blob.begin(), blob.end());
}

namespace {

// Owns the open file and libpng's two structures for the length of one write. The file is closed
// by the destructor, after the structures are gone, so its last buffered bytes are sure to be
// written out only once the writer has left its scope.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  explicit PngWriter(const std::string& path) {
    file = std::fopen(path.c_str(), "wb");
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    info = png ? png_create_info_struct(png) : nullptr;
    if (!file || !info) die("png: " + path);
    png_init_io(png, file);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // the tests write extreme shapes too
  }
  ~PngWriter() {
    png_destroy_write_struct(&png, &info);
    if (file) std::fclose(file);
  }
};

}  // namespace

void write_png(const std::string& path, const TestImage& image, const PngOptions& options) {
  PngWriter w(path);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero.
  // die() does not return, so no local changed in between is used after the jump.
  if (setjmp(png_jmpbuf(w.png))) die("png: " + path);
  // Indexed by the channel count, 1 to 4; entry 0 is a filler.
  static const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               image.bits, types[image.channels],
               options.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(w.png, options.compression);
  // libpng writes the chunk with whichever call comes next: png_write_info puts it before the
  // pixels, png_write_end after them. The two uses below choose the place by the moment they set
  // it.
  auto add_exif = [&] {
    png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(options.exif.size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(options.exif.data())));
  };
  if (!options.exif.empty() && !options.exif_after_pixels) add_exif();
  png_write_info(w.png, w.info);
  const std::size_t bytes = image.bits == 16 ? 2 : 1;
  const std::size_t row_len = image.width * static_cast<std::size_t>(image.channels);
  std::vector<png_byte> rows(row_len * bytes * image.height);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // PNG stores 16-bit samples with the high byte first, so 0x1234 becomes 0x12, 0x34 on any
    // machine.
    if (bytes == 2) {
      rows[i * 2] = static_cast<png_byte>(image.samples[i] >> 8);
      rows[i * 2 + 1] = static_cast<png_byte>(image.samples[i] & 0xff);
    } else {
      rows[i] = static_cast<png_byte>(image.samples[i]);
    }
  }
  // png_write_image gets all rows at once because interlacing goes over the picture several times.
  std::vector<png_bytep> pointers(image.height);
  for (std::size_t y = 0; y < image.height; ++y) pointers[y] = rows.data() + y * row_len * bytes;
  png_write_image(w.png, pointers.data());
  if (!options.exif.empty() && options.exif_after_pixels) add_exif();
  png_write_end(w.png, w.info);
}

// index must return positions inside the palette, and the palette can have at most 256 entries at
// 8 bits. The fourth number of an entry is its alpha.
void write_palette_png(const std::string& path, std::size_t width, std::size_t height,
                       const std::vector<std::array<std::uint8_t, 4>>& palette,
                       const std::function<std::uint8_t(std::size_t x, std::size_t y)>& index) {
  PngWriter w(path);
  if (setjmp(png_jmpbuf(w.png))) die("png: " + path);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;
  for (const auto& c : palette) {
    colours.push_back({c[0], c[1], c[2]});
    alphas.push_back(c[3]);
  }
  png_set_PLTE(w.png, w.info, colours.data(), static_cast<int>(colours.size()));
  // The transparency chunk is written when at least one entry is not opaque, so a fully opaque
  // palette gives a file without one.
  bool any_alpha = false;
  for (auto a : alphas) any_alpha |= a != 255;
  if (any_alpha) png_set_tRNS(w.png, w.info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  png_write_info(w.png, w.info);
  std::vector<png_byte> row(width);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) row[x] = index(x, y);
    png_write_row(w.png, row.data());
  }
  png_write_end(w.png, w.info);
}

namespace {

// Asks row_of for one row at a time, from the top, and holds just that row, so very large pictures
// need little memory. All the JPEG writers here go through it and differ in components, colour
// space and how they fill the row.
void write_jpeg_rows(const std::string& path, std::size_t width, std::size_t height, int components,
                     J_COLOR_SPACE space, int quality,
                     const std::function<void(std::size_t y, JSAMPLE* row)>& row_of) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);  // its default ends the program on failure, as a fixture should
  jpeg_create_compress(&c);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die("jpeg: " + path);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = space;
  // The defaults depend on the input colour space, so they come after it. They also set a quality,
  // so the wanted one has to follow them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(width * static_cast<std::size_t>(components));
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    row_of(c.next_scanline, row.data());
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace

void write_jpeg(const std::string& path, const Picture& picture, int quality) {
  write_jpeg_rows(path, picture.width, picture.height, 3, JCS_RGB, quality, [&](std::size_t y, JSAMPLE* row) {
    std::memcpy(row, picture.rgb.data() + y * picture.width * 3, picture.width * 3);
  });
}

// Takes rows from a function instead of a Picture, so the whole image never has to be in memory.
void write_jpeg(const std::string& path, std::size_t width, std::size_t height, const RowFill& row,
                int quality) {
  write_jpeg_rows(path, width, height, 3, JCS_RGB, quality, row);
}

void write_grey_jpeg(const std::string& path, std::size_t width, std::size_t height, std::uint8_t level) {
  write_jpeg_rows(path, width, height, 1, JCS_GRAYSCALE, 90,
                  [&](std::size_t, JSAMPLE* row) { std::memset(row, level, width); });
}

void write_cmyk_jpeg(const std::string& path, std::size_t width, std::size_t height,
                     std::array<std::uint8_t, 4> cmyk) {
  write_jpeg_rows(path, width, height, 4, JCS_CMYK, 95, [&](std::size_t, JSAMPLE* row) {
    for (std::size_t x = 0; x < width; ++x) {
      // libjpeg adds an Adobe marker to CMYK files, and by custom such files hold inverted values:
      // no ink, 0, is stored as 255 and full ink as 0.
      for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<JSAMPLE>(255 - cmyk[k]);
    }
  });
}

// Replaces any file already there. The length comes from the string, so zero bytes inside it are
// written too.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("write: " + path);
}

namespace {

// Keeps the low byte of each sample without scaling, so it is meant for 8-bit images: 255 stays
// 255, but 0x1234 would become 0x34.
std::vector<std::uint8_t> bytes8(const TestImage& image) {
  std::vector<std::uint8_t> out(image.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(image.samples[i]);
  return out;
}

// Four channels are encoded as RGBA and anything else as RGB, so the image must have three or
// four. Lossless mode keeps visible pixels exact, but with default settings libwebp may change the
// colour under fully transparent ones.
std::string encode_webp(const TestImage& image, bool lossless) {
  const auto px = bytes8(image);
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const int stride = w * image.channels;
  std::uint8_t* out = nullptr;
  std::size_t n = 0;
  if (image.channels == 4) {
    n = lossless ? WebPEncodeLosslessRGBA(px.data(), w, h, stride, &out)
                 : WebPEncodeRGBA(px.data(), w, h, stride, 90, &out);
  } else {
    n = lossless ? WebPEncodeLosslessRGB(px.data(), w, h, stride, &out)
                 : WebPEncodeRGB(px.data(), w, h, stride, 90, &out);
  }
  // The encoders return the size, and 0 means failure. Their buffer belongs to libwebp's
  // allocator, so it is copied and then given back with WebPFree.
  if (n == 0) die("webp encode");
  std::string s(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return s;
}

}  // namespace

void write_webp(const std::string& path, const TestImage& image, bool lossless) {
  write_bytes(path, encode_webp(image, lossless));
}

// Encodes each frame losslessly and joins them on one canvas. Frames are blended over what earlier
// ones left, so a transparent part shows the previous picture.
void write_animated_webp(const std::string& path, int canvas_width, int canvas_height,
                         const std::vector<WebpFrame>& frames) {
  WebPMux* mux = WebPMuxNew();
  std::vector<std::string> streams;
  streams.reserve(frames.size());
  for (const auto& f : frames) {
    streams.push_back(encode_webp(f.image, true));
    WebPMuxFrameInfo info{};
    info.bitstream.bytes = reinterpret_cast<const std::uint8_t*>(streams.back().data());
    info.bitstream.size = streams.back().size();
    // WebP stores frame offsets in units of two pixels, so odd ones are moved to the even number
    // below.
    info.x_offset = f.x;
    info.y_offset = f.y;
    info.duration = f.duration_ms;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_BLEND;
    if (WebPMuxPushFrame(mux, &info, 1) != WEBP_MUX_OK) die("webp frame");
  }
  // An opaque white background, and a loop count of 0, which means repeat for ever.
  WebPMuxAnimParams params{0xffffffffu, 0};
  if (WebPMuxSetAnimationParams(mux, &params) != WEBP_MUX_OK ||
      WebPMuxSetCanvasSize(mux, canvas_width, canvas_height) != WEBP_MUX_OK) {
    die("webp canvas");
  }
  WebPData out{};
  if (WebPMuxAssemble(mux, &out) != WEBP_MUX_OK) die("webp assemble");
  write_bytes(path, std::string(reinterpret_cast<const char*>(out.bytes), out.size));
  WebPDataClear(&out);
  WebPMuxDelete(mux);
}

void write_tiff(const std::string& path, const TestImage& image, int orientation) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) die("tiff: " + path);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(image.channels));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Strips of 16 rows: an image 40 rows high gets three, of 16, 16 and 8.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(16));
  // Two channels are grey with alpha and four are RGB with alpha. The extra sample has to be
  // declared, here as alpha not multiplied into the colours.
  if (image.channels == 2 || image.channels == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Orientation 1 is what readers assume without the tag, so it is left out then.
  if (orientation != 1) TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
  const std::size_t row_len = image.width * static_cast<std::size_t>(image.channels);
  std::vector<std::uint8_t> row8(row_len);
  std::vector<std::uint16_t> row16(row_len);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint16_t* s = image.samples.data() + y * row_len;
    void* buf = nullptr;
    // Rows are copied to a buffer because the samples are const and libtiff may change the memory
    // it is given. 16-bit samples are handed over in the machine's own byte order.
    if (image.bits == 16) {
      std::copy(s, s + row_len, row16.begin());
      buf = row16.data();
    } else {
      for (std::size_t i = 0; i < row_len; ++i) row8[i] = static_cast<std::uint8_t>(s[i]);
      buf = row8.data();
    }
    if (TIFFWriteScanline(t, buf, static_cast<std::uint32_t>(y), 0) < 0) die("tiff row");
  }
  TIFFClose(t);
}

// Builds a TIFF in memory whose pages are one grey pixel each and share the same byte of pixel
// data, so a great many pages cost little. The header says the first directory is at offset 10: 8
// header bytes, the pixel and one filler byte that keeps the offset even. The string is given its
// length because it holds zeros.
std::string many_page_tiff(std::size_t pages) {
  std::string s("II*\0\x0a\0\0\0", 8);
  s += '\x80';  // the one pixel every page shares, at offset 8
  s += '\0';
  auto u16 = [&](std::uint16_t v) { s += static_cast<char>(v & 0xff), s += static_cast<char>(v >> 8); };
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff); };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag), u16(type), u32(1);
    // A 16-bit value takes the first half of the 4-byte value field and zeros fill the rest, so
    // each entry is 12 bytes.
    if (type == 3) u16(static_cast<std::uint16_t>(value)), u16(0);
    else u32(value);
  };
  // A count, eight entries and the next offset: 2 + 96 + 4 = 102 bytes. Pages start at 10, 112,
  // 214 and so on.
  constexpr std::uint32_t kIfdBytes = 2 + 8 * 12 + 4;
  for (std::size_t i = 0; i < pages; ++i) {
    const auto here = static_cast<std::uint32_t>(s.size());
    u16(8);
    // TIFF wants the tags of a directory in ascending order. Tag 273 points every page at the
    // shared pixel at offset 8.
    entry(256, 3, 1), entry(257, 3, 1), entry(258, 3, 8), entry(259, 3, 1), entry(262, 3, 1);
    entry(273, 4, 8), entry(278, 3, 1), entry(279, 4, 1);
    // The offset of the next directory; 0 ends the chain.
    u32(i + 1 < pages ? here + kIfdBytes : 0);
  }
  return s;
}

void write_gif(const std::string& path, const GifLayout& layout) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  if (!gif) die("gif: " + path);
  std::vector<GifColorType> colours;
  for (const auto& c : layout.palette) colours.push_back({c[0], c[1], c[2]});
  // giflib returns null unless the number of colours is a power of two, so a palette of 3 ends in
  // die() below.
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  // The graphics control extension belongs to GIF89a, so the version is set before the screen
  // descriptor writes the header.
  EGifSetGifVersion(gif, true);
  if (!map || EGifPutScreenDesc(gif, layout.screen_width, layout.screen_height, 8, 0, map) == GIF_ERROR) {
    die("gif screen");
  }
  // Writes one frame. Its control extension goes first because it applies to the image that
  // follows it; a negative transparent index means no colour is transparent.
  auto put_frame = [&](int left, int top, int w, int h, bool interlace, int transparent,
                       const std::function<std::uint8_t(int, int)>& index) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = 10;
    gcb.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
    GifByteType ext[4];
    const std::size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    if (EGifPutImageDesc(gif, left, top, w, h, interlace, nullptr) == GIF_ERROR) die("gif frame");
    // giflib stores lines in the order they arrive, so an interlaced frame must be sent in its
    // four passes. For 10 rows that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    std::vector<int> order;
    if (interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p) for (int y = start[p]; y < h; y += step[p]) order.push_back(y);
    } else {
      for (int y = 0; y < h; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    for (int y : order) {
      for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = index(x, y);
      if (EGifPutLine(gif, line.data(), w) == GIF_ERROR) die("gif line");
    }
  };
  put_frame(layout.left, layout.top, layout.width, layout.height, layout.interlace, layout.transparent, layout.index);
  // Extra frames cover the whole screen with palette colour 0.
  for (int i = 0; i < layout.extra_frames; ++i) {
    put_frame(0, 0, layout.screen_width, layout.screen_height, false, -1, [](int, int) { return 0; });
  }
  // giflib keeps its own copy of the colour map, so this one is freed here. Closing the file
  // writes the end mark.
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &err) == GIF_ERROR) die("gif close");
}

// Needs three or four channels of 8-bit samples, and four give 32 bits a pixel with the alpha
// kept.
void write_bmp(const std::string& path, const TestImage& image) {
  const bool alpha = image.channels == 4;
  const std::uint32_t bpp = alpha ? 32 : 24;
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, and (15 + 3)
  // with the low two bits cleared gives 16.
  const std::uint32_t stride = ((static_cast<std::uint32_t>(image.width) * bpp / 8) + 3) & ~3u;
  const std::uint32_t data_size = stride * static_cast<std::uint32_t>(image.height);
  std::string s;
  auto u16 = [&](std::uint32_t v) { s += static_cast<char>(v & 0xff), s += static_cast<char>((v >> 8) & 0xff); };
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff); };
  s += "BM";
  // The pixels start at byte 54, after the 14-byte file header and the 40-byte info header.
  u32(14 + 40 + data_size), u32(0), u32(14 + 40);
  u32(40), u32(static_cast<std::uint32_t>(image.width)), u32(static_cast<std::uint32_t>(image.height));
  u16(1), u16(bpp), u32(0), u32(data_size), u32(2835), u32(2835), u32(0), u32(0);
  // A positive height means the bottom row comes first. Testing before the decrement lets the
  // unsigned counter reach row 0 and stop without wrapping.
  for (std::size_t row = image.height; row-- > 0;) {
    std::string line;
    for (std::size_t x = 0; x < image.width; ++x) {
      const std::uint16_t* p = image.samples.data() + (row * image.width + x) * static_cast<std::size_t>(image.channels);
      // BMP keeps a pixel as blue, green, red.
      line += static_cast<char>(p[2]), line += static_cast<char>(p[1]), line += static_cast<char>(p[0]);
      if (alpha) line += static_cast<char>(p[3]);
    }
    line.resize(stride, '\0');
    s += line;
  }
  write_bytes(path, s);
}

// False means libheif has no HEVC encoder here, so a test can tell that apart from a failure,
// which ends the program.
bool write_heic(const std::string& path, const Picture& picture, int quality) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok) {
    heif_context_free(ctx);
    return false;
  }
  heif_encoder_set_lossy_quality(enc, quality);
  heif_image* img = nullptr;
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
  // libheif may pad its rows, so they are copied one by one, stepping by its stride on one side
  // and by width * 3 on the other.
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y) {
    std::memcpy(plane + y * stride, picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3,
                picture.width * 3);
  }
  heif_image_handle* handle = nullptr;
  // The file is written only if encoding worked. The result is kept until everything has been
  // released.
  const bool ok = heif_context_encode_image(ctx, img, enc, nullptr, &handle).code == heif_error_Ok &&
                  heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  if (handle) heif_image_handle_release(handle);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  if (!ok) die("heic: " + path);
  return true;
}

}  // namespace quenzo::testing
