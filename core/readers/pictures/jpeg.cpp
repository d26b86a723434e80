// JPEG decoding with libjpeg-turbo. Its default error handler ends the
// process, so errors jump back here instead; everything a jump could skip is
// kept in one job record owned outside the jumping frame.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "core/readers/pictures/decoders.h"
#include "core/readers/pictures/exif.h"

namespace quenzo {

namespace {

// A progressive file with a huge number of scans is a known way to make the
// decoder spin; real files have at most a few dozen.
constexpr int kMaxScans = 500;

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings are not printed, and most are let pass: corrupt data is decoded
// as far as it goes. But the picture's data ending (at the end of the file or
// at a marker) before its last row of blocks is a truncated file, which
// fails; a missing end marker or missing later scans of a progressive file
// are let pass, as libjpeg does.
void jpeg_warning(j_common_ptr c, int level) {
  if (level != -1 || !c->is_decompressor) return;
  const int code = c->err->msg_code;
  if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->total_iMCU_rows > 1 && d->input_iMCU_row + 1 < d->total_iMCU_rows) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    std::snprintf(e->message, sizeof e->message, "the file is cut short");
    std::longjmp(e->jump, 1);
  }
}

struct JpegProgress {
  jpeg_progress_mgr pub;
  JpegError* error;
};

void jpeg_watch(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    auto* p = reinterpret_cast<JpegProgress*>(c->progress);
    std::snprintf(p->error->message, sizeof p->error->message, "too many scans");
    std::longjmp(p->error->jump, 1);
  }
}

struct JpegSource {
  jpeg_source_mgr pub;
  PictureFile* file;
};

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr c) {
  auto* s = reinterpret_cast<JpegSource*>(c->src);
  const auto part = s->file->next(PictureFile::buffer_size());
  if (part.empty()) {
    // The file ends as if its end marker followed, as libjpeg's own sources
    // do; the warning decides whether that cut the picture short.
    WARNMS(c, JWRN_JPEG_EOF);
    s->pub.next_input_byte = kFakeEnd;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  s->pub.next_input_byte = part.data();
  s->pub.bytes_in_buffer = part.size();
  return TRUE;
}

void source_skip(j_decompress_ptr c, long n) {
  auto* s = reinterpret_cast<JpegSource*>(c->src);
  if (n <= 0) return;
  const auto un = static_cast<std::size_t>(n);
  if (un <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += un;
    s->pub.bytes_in_buffer -= un;
    return;
  }
  s->file->skip(un - s->pub.bytes_in_buffer);
  s->pub.bytes_in_buffer = 0;
}

struct JpegJob {
  jpeg_decompress_struct cinfo{};
  JpegError error{};
  JpegProgress progress{};
  JpegSource source{};
  const JpegOptions* options = nullptr;
  Decoded out;
  std::unique_ptr<JSAMPROW[]> rows;
  std::unique_ptr<JSAMPLE[]> cmyk_row;  // one row of CMYK for the conversion
  PictureSize wanted;                   // the size to deliver, when asked for
  std::unique_ptr<RowResampler> resampler;
  std::unique_ptr<JSAMPLE[]> ring;      // the decoded rows the resampler still reads
  bool too_large = false;
  bool created = false;
};

int orientation_of(j_decompress_ptr c) {
  for (jpeg_saved_marker_ptr m = c->marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      return exif_orientation({m->data, m->data_length});
    }
  }
  return 1;
}

// The coarsest scale M/8 whose output still covers `wanted`.
unsigned dct_scale(PictureSize own, PictureSize wanted) {
  for (unsigned m = 1; m < 8; ++m) {
    const std::size_t w = (own.width * m + 7) / 8, h = (own.height * m + 7) / 8;
    if (w >= wanted.width && h >= wanted.height) return m;
  }
  return 8;
}

// Adobe's CMYK files store inverted inks; libjpeg hands them over as stored.
void cmyk_to_rgb(const JSAMPLE* in, JSAMPLE* out, std::size_t width, bool inverted) {
  for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (int i = 0; i < 3; ++i) {
      const unsigned c = inverted ? in[i] : 255u - in[i];
      out[i] = static_cast<JSAMPLE>((c * k + 127) / 255);
    }
  }
}

// One decoded row into `out`, CMYK turned to RGB.
bool read_row(JpegJob& job, JSAMPROW out) {
  j_decompress_ptr c = &job.cinfo;
  if (!job.cmyk_row) return jpeg_read_scanlines(c, &out, 1) == 1;
  JSAMPROW row = job.cmyk_row.get();
  if (jpeg_read_scanlines(c, &row, 1) != 1) return false;
  cmyk_to_rgb(row, out, c->output_width, c->saw_Adobe_marker);
  return true;
}

// No object with a destructor lives in this frame: a jump from libjpeg lands
// in the setjmp branch, which only tears libjpeg down.
bool run(JpegJob& job) {
  j_decompress_ptr c = &job.cinfo;
  if (setjmp(job.error.jump)) {
    jpeg_destroy_decompress(c);
    return false;
  }
  jpeg_create_decompress(c);
  job.created = true;
  c->mem->max_memory_to_use = static_cast<long>(kDecodeCap);
  c->src = &job.source.pub;
  c->progress = &job.progress.pub;
  jpeg_save_markers(c, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(c, TRUE);

  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  const bool grey = c->jpeg_color_space == JCS_GRAYSCALE;
  c->out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  const int channels = grey ? 1 : 3;
  job.out.own = {c->image_width, c->image_height};
  job.out.orientation = orientation_of(c);
  if (job.options->wanted) {
    job.wanted = job.options->wanted(job.out.own, job.out.orientation);
    const unsigned m = dct_scale(job.out.own, job.wanted);
    c->scale_num = m;
    c->scale_denom = 8;
  }
  jpeg_calc_output_dimensions(c);
  const std::uint64_t cw = job.options->cap_on_reduced ? c->output_width : c->image_width;
  const std::uint64_t ch = job.options->cap_on_reduced ? c->output_height : c->image_height;
  if (!fits_cap(cw, ch, static_cast<std::uint64_t>(channels))) {
    job.too_large = true;
    jpeg_destroy_decompress(c);
    return false;
  }
  jpeg_start_decompress(c);
  DecodedImage& img = job.out.image;
  const std::size_t width = c->output_width, height = c->output_height;
  const PictureSize size = job.options->wanted ? job.wanted : PictureSize{width, height};
  img.width = size.width;
  img.height = size.height;
  img.channels = channels;
  img.sample = SampleType::u8;
  img.data.resize(size.width * size.height * static_cast<std::size_t>(channels));
  const std::size_t stride = width * static_cast<std::size_t>(channels);
  if (cmyk) job.cmyk_row.reset(new JSAMPLE[width * 4]);
  if (size.width != width || size.height != height) {
    // Resampled while decoding: only a few decoded rows are ever held.
    job.resampler = std::make_unique<RowResampler>(width, height, channels, size, img.data.data());
    const std::size_t window = job.resampler->window();
    job.ring.reset(new JSAMPLE[window * stride]);
    while (c->output_scanline < c->output_height) {
      JSAMPROW slot = job.ring.get() + (c->output_scanline % window) * stride;
      if (!read_row(job, slot)) break;
      job.resampler->push(slot);
    }
  } else if (cmyk) {
    while (c->output_scanline < c->output_height) {
      if (!read_row(job, img.data.data() + c->output_scanline * stride)) break;
    }
  } else {
    job.rows.reset(new JSAMPROW[height]);
    for (std::size_t y = 0; y < height; ++y) job.rows[y] = img.data.data() + y * stride;
    while (c->output_scanline < c->output_height) {
      if (jpeg_read_scanlines(c, job.rows.get() + c->output_scanline,
                              c->output_height - c->output_scanline) == 0) {
        break;
      }
    }
  }
  // The rest of the file (after the last row) is not needed.
  jpeg_abort_decompress(c);
  jpeg_destroy_decompress(c);
  return true;
}

}  // namespace

Result<Decoded> decode_jpeg(PictureFile& file, const JpegOptions& options) {
  auto job = std::make_unique<JpegJob>();
  job->cinfo.err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = jpeg_fail;
  job->error.pub.emit_message = jpeg_warning;
  job->progress.pub.progress_monitor = jpeg_watch;
  job->progress.error = &job->error;
  job->source.file = &file;
  job->source.pub.init_source = source_init;
  job->source.pub.fill_input_buffer = source_fill;
  job->source.pub.skip_input_data = source_skip;
  job->source.pub.resync_to_restart = jpeg_resync_to_restart;
  job->source.pub.term_source = source_term;
  job->options = &options;
  bool ok = false;
  try {
    ok = run(*job);
  } catch (const std::bad_alloc&) {
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
    return too_large_to_decode();
  }
  if (job->too_large) return too_large_to_decode();
  if (!ok) {
    std::string reason = job->error.message;
    if (!file.error().empty()) reason = file.error();
    return decode_failure(PictureFormat::jpeg, reason);
  }
  return std::move(job->out);
}

}  // namespace quenzo
