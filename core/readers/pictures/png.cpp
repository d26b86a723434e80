// PNG decoding with libpng: palettes and small grey depths expanded to 8
// bits, transparency chunks to an alpha channel, 16-bit samples kept. libpng
// reports errors by a jump, so all state lives in one job record.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <png.h>

#include "core/readers/pictures/decoders.h"
#include "core/readers/pictures/exif.h"

namespace quenzo {

namespace {

// No real picture comes near these; they stop libpng from allocating for a
// header's claims before the decode cap is asked.
constexpr png_uint_32 kMaxSide = 1u << 24;
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;  // text, profiles, EXIF
constexpr png_uint_32 kMaxChunks = 1000;

struct PngJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end = nullptr;
  PictureFile* file = nullptr;
  char message[256] = {};
  Decoded out;
  std::unique_ptr<png_bytep[]> rows;
  bool too_large = false;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message ? message : "");
  png_longjmp(png, 1);
}

// Warnings are not printed. libpng only warns about a chunk longer than the
// limit set below and then allocates it anyway; that one stops the decode.
// (Long pixel-data chunks are read in pieces and let pass.)
void png_warning_or_stop(png_structp png, png_const_charp message) {
  const std::string_view m = message ? message : "";
  if (m.ends_with("chunk data is too large") && !m.starts_with("IDAT")) png_error(png, message);
}

void png_source(png_structp png, png_bytep out, png_size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->file->read(out, n) != n) png_error(png, "the file ends early");
}

int orientation_from(png_structp png, png_infop info) {
  png_uint_32 n = 0;
  png_bytep exif = nullptr;
  if (info && png_get_eXIf_1(png, info, &n, &exif) && exif && n > 0) {
    return exif_orientation({exif, n});
  }
  return 0;
}

// The rows after the picture may hold the EXIF chunk; a file cut short
// after its pixels still gives its picture.
void read_tail(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png))) return;
  png_read_end(job.png, job.end);
}

// No object with a destructor lives in this frame (see the JPEG decoder).
bool run(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_structp png = job.png;
  png_infop info = job.info;
  png_set_read_fn(png, &job, png_source);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxChunks);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // to the machine's byte order (little-endian here)
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  const std::uint64_t bpp = static_cast<std::uint64_t>(channels) * (out_depth == 16 ? 2 : 1);
  if (!fits_cap(width, height, bpp)) {
    job.too_large = true;
    return false;
  }
  DecodedImage& img = job.out.image;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.sample = out_depth == 16 ? SampleType::u16 : SampleType::u8;
  const std::size_t stride = png_get_rowbytes(png, info);
  if (stride != width * bpp) png_error(png, "unexpected row layout");
  img.data.resize(stride * height);
  job.rows.reset(new png_bytep[height]);
  for (png_uint_32 y = 0; y < height; ++y) job.rows[y] = img.data.data() + y * stride;
  png_read_image(png, job.rows.get());
  job.out.own = {width, height};
  int orientation = orientation_from(png, info);
  read_tail(job);
  if (orientation == 0) orientation = orientation_from(png, job.end);
  job.out.orientation = orientation == 0 ? 1 : orientation;
  return true;
}

}  // namespace

Result<Decoded> decode_png(PictureFile& file) {
  auto job = std::make_unique<PngJob>();
  job->file = &file;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), png_fail, png_warning_or_stop);
  if (!job->png) return decode_failure(PictureFormat::png, "out of memory");
  job->info = png_create_info_struct(job->png);
  job->end = png_create_info_struct(job->png);
  bool ok = false;
  if (job->info && job->end) {
    try {
      ok = run(*job);
    } catch (const std::bad_alloc&) {
      job->too_large = true;
    }
  }
  png_destroy_read_struct(&job->png, &job->info, &job->end);
  if (job->too_large) return too_large_to_decode();
  if (!ok) return decode_failure(PictureFormat::png, file.error().empty() ? job->message : file.error());
  return std::move(job->out);
}

}  // namespace quenzo
