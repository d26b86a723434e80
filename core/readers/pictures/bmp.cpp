// BMP decoding with stb_image. stb_image would try every format it knows, so
// only data that starts with the BMP signature reaches it, and its header is
// read first so the cap is asked before any pixel is allocated.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <stb_image.h>

#include "core/readers/pictures/decoders.h"

namespace quenzo {

namespace {

int stb_read(void* user, char* out, int n) {
  return n <= 0 ? 0 : static_cast<int>(static_cast<PictureFile*>(user)->read(out, static_cast<std::size_t>(n)));
}

void stb_skip(void* user, int n) {
  auto* f = static_cast<PictureFile*>(user);
  // stb_image skips backwards by a negative count in a few places.
  const auto pos = static_cast<std::int64_t>(f->position()) + n;
  f->seek(pos < 0 ? 0 : static_cast<std::uint64_t>(pos));
}

int stb_eof(void* user) { return static_cast<PictureFile*>(user)->at_end() ? 1 : 0; }

const stbi_io_callbacks kCallbacks{stb_read, stb_skip, stb_eof};

std::string stb_reason() {
  const char* r = stbi_failure_reason();
  return r ? r : "the file is damaged";
}

}  // namespace

Result<Decoded> decode_bmp(PictureFile& file) {
  std::uint8_t sig[2] = {};
  if (file.read(sig, 2) != 2 || sig[0] != 'B' || sig[1] != 'M') {
    return decode_failure(PictureFormat::bmp, "not a BMP file");
  }
  file.seek(0);
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_callbacks(&kCallbacks, &file, &w, &h, &comp)) {
    return decode_failure(PictureFormat::bmp, stb_reason());
  }
  if (w <= 0 || h <= 0 || comp <= 0) return decode_failure(PictureFormat::bmp, "the picture has no size");
  if (!fits_cap(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), static_cast<std::uint64_t>(comp))) {
    return too_large_to_decode();
  }
  file.seek(0);
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_callbacks(&kCallbacks, &file, &w, &h, &comp, 0), &stbi_image_free);
  if (!pixels) return decode_failure(PictureFormat::bmp, stb_reason());
  Decoded out;
  out.own = {static_cast<std::size_t>(w), static_cast<std::size_t>(h)};
  DecodedImage& img = out.image;
  img.width = out.own.width;
  img.height = out.own.height;
  img.channels = comp;
  try {
    img.data.assign(pixels.get(), pixels.get() + img.width * img.height * static_cast<std::size_t>(comp));
  } catch (const std::bad_alloc&) {
    return too_large_to_decode();
  }
  return out;
}

}  // namespace quenzo
