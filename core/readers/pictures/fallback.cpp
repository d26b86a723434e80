#include "core/readers/pictures/fallback.h"

#include <array>
#include <new>

#include "base/bitmap_pixels.h"
#include "base/pixels.h"
#include "core/readers/pictures/decoders.h"
#include "core/readers/pictures/format.h"
#include "core/readers/pictures/source.h"
#include "platform/imaging/fallback_decode.h"

namespace quenzo {

namespace {

// A JPEG at the coarsest DCT scale that still covers the delivered size, so
// the cap only has to hold for the reduced picture.
Result<Picture> decode_jpeg_scaled(PictureFile& file, std::uint32_t side) {
  PictureSize target;  // before the orientation turn
  bool empty = false;
  JpegOptions options;
  options.cap_on_reduced = true;
  options.wanted = [&](PictureSize own, int orientation) {
    const bool swap = orientation_swaps_sides(orientation);
    auto shown = fallback_size(swap ? own.height : own.width, swap ? own.width : own.height, side);
    if (!shown) {
      empty = true;
      return own;
    }
    target = swap ? PictureSize{shown->height, shown->width} : *shown;
    return target;
  };
  auto decoded = decode_jpeg(file, options);
  if (empty) return Error("an empty picture");
  if (!decoded) return decoded.error();
  return bitmap_pixels(std::move(decoded->image), target, decoded->orientation);
}

}  // namespace

Result<Picture> decode_with_fallback(const std::string& path, std::uint32_t side) {
  auto file = open_picture_file(path);
  if (!file) return file.error();
  return decode_with_fallback(*file, side);
}

Result<Picture> decode_with_fallback(const CheckedFile& checked, std::uint32_t side) {
  PictureFile file(checked);
  std::array<std::uint8_t, 64> head{};
  const std::size_t got = file.read(head.data(), head.size());
  file.seek(0);
  // libheif opens a name itself: the descriptor's own name keeps it on the
  // checked inode.
  if (looks_like_heif({head.data(), got})) return decode_heif(checked.proc_path(), side);
  if (format_from_signature({head.data(), got}) != PictureFormat::jpeg) {
    return Error("there is no fallback decoder for this picture");
  }
  try {
    return decode_jpeg_scaled(file, side);
  } catch (const std::bad_alloc&) {
    return too_large_to_decode();
  }
}

}  // namespace quenzo
