// encode_jpeg with libjpeg-turbo: baseline, standard Huffman tables, the
// standard quantisation tables scaled by the IJG quality rule, JFIF header.
#include <csetjmp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>

#include "core/readers/pictures/pictures.h"

namespace quenzo {

namespace {

struct EncodeError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void encode_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<EncodeError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

void encode_quiet(j_common_ptr, int) {}

std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

struct EncodeJob {
  jpeg_compress_struct cinfo{};
  EncodeError error{};
  unsigned char* buffer = nullptr;  // malloc'd by libjpeg's memory destination
  unsigned long size = 0;
};

// No object with a destructor lives in this frame (see the decoder).
bool run(EncodeJob& job, const Picture& picture, int quality) {
  j_compress_ptr c = &job.cinfo;
  if (setjmp(job.error.jump)) {
    jpeg_destroy_compress(c);
    return false;
  }
  jpeg_create_compress(c);
  jpeg_mem_dest(c, &job.buffer, &job.size);
  c->image_width = static_cast<JDIMENSION>(picture.width);
  c->image_height = static_cast<JDIMENSION>(picture.height);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);  // TRUE: tables limited to baseline values
  jpeg_start_compress(c, TRUE);
  const std::size_t stride = picture.width * 3;
  while (c->next_scanline < c->image_height) {
    auto* row = const_cast<JSAMPLE*>(picture.rgb.data() + c->next_scanline * stride);
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  jpeg_destroy_compress(c);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture, std::uint8_t quality) {
  const Error failed("can't encode the JPEG");
  // A side of 0 or beyond the encoder's limit reaches the encoder, which
  // refuses it with its own message before it reads any row.
  const bool encodable = picture.width > 0 && picture.height > 0 &&
                         picture.width <= JPEG_MAX_DIMENSION && picture.height <= JPEG_MAX_DIMENSION;
  if (!encodable) {
    Picture probe;
    probe.width = std::min<std::size_t>(picture.width, 0xFFFFFFFFu);
    probe.height = std::min<std::size_t>(picture.height, 0xFFFFFFFFu);
    auto job = std::make_unique<EncodeJob>();
    job->cinfo.err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = encode_fail;
    job->error.pub.emit_message = encode_quiet;
    const bool ran = run(*job, probe, 75);
    std::free(job->buffer);
    if (!ran) return Error(failed).because(lower_first(job->error.message));
    return Error(failed).because("a side is out of range");
  }
  if (picture.rgb.size() != picture.width * picture.height * 3) {
    return Error(failed).because("the pixel buffer does not match the picture's size");
  }
  const int q = quality == 0 ? 1 : quality > 100 ? 100 : quality;
  auto job = std::make_unique<EncodeJob>();
  job->cinfo.err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = encode_fail;
  job->error.pub.emit_message = encode_quiet;
  const bool ok = run(*job, picture, q);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(job->buffer, &std::free);
  if (!ok) {
    return Error(failed).because(lower_first(job->error.message));
  }
  try {
    return std::vector<std::uint8_t>(job->buffer, job->buffer + job->size);
  } catch (const std::bad_alloc&) {
    return Error(failed).because("out of memory");
  }
}

}  // namespace quenzo
