/*
 * Loads a picture by trying the built-in decoders first and the fallback decoder after any failure
 * of theirs. The built-in path picks a decoder from the file's signature, then fits, turns and
 * flattens what it returns. The overloads taking a path open the file once and hand the same
 * checked file to every attempt.
 */
#include "core/readers/pictures/pictures.h"

#include <array>
#include <new>

#include "base/pixels.h"
#include "core/readers/pictures/decoders.h"
#include "core/readers/pictures/format.h"
#include "core/readers/pictures/source.h"
#include "core/readers/pictures/fallback.h"

namespace quenzo {

namespace {

Result<Decoded> decode(PictureFormat format, PictureFile& file) {
  switch (format) {
    case PictureFormat::jpeg: {
      // The fit uses a square box, so the wanted size does not depend on the
      // orientation; the decoder may start from a coarser DCT scale.
      JpegOptions options;
      options.wanted = [](PictureSize own, int) { return fit_size(own.width, own.height, kLoadSide); };
      return decode_jpeg(file, options);
    }
    case PictureFormat::png: return decode_png(file);
    case PictureFormat::gif: return decode_gif(file);
    case PictureFormat::webp: return decode_webp(file);
    case PictureFormat::tiff: return decode_tiff(file);
    case PictureFormat::bmp: return decode_bmp(file);
    default:
      return Error("there is no decoder for " + std::string(format_name(format)) + " pictures");
  }
}

}  // namespace

Result<Picture> load_with_builtin_decoders(const std::string& path) {
  auto file = open_picture_file(path);
  if (!file) return file.error();
  return load_with_builtin_decoders(*file);
}

Result<Picture> load_with_builtin_decoders(const CheckedFile& checked) {
  PictureFile file(checked);
  std::array<std::uint8_t, kSignatureBytes> head{};
  const std::size_t got = file.read(head.data(), head.size());
  // A read error looks like a short file to the caller, so it is tested before the bytes are used
  // to guess a format.
  if (!file.error().empty()) return Error("can't read the picture").because(file.error());
  // The decoders expect to start at the signature that was just consumed.
  file.seek(0);
  auto format = format_from_signature({head.data(), got});
  if (!format) format = format_from_extension(checked.path());
  if (!format) return Error("unknown picture format");

  auto decoded = decode(*format, file);
  if (!decoded) return decoded.error();
  try {
    DecodedImage image = std::move(decoded->image);
    // Fitted from the picture's own size, not the decoded one, since the JPEG decoder may already
    // have returned a smaller image. Fitting that image instead could leave the result below the
    // intended size.
    const PictureSize fitted = fit_size(decoded->own.width, decoded->own.height, kLoadSide);
    if (image.width != fitted.width || image.height != fitted.height) {
      image = resize_triangle(image, fitted);
    }
    // The turn comes after the resize because fitted is in stored orientation. The box is square,
    // so swapping the sides keeps the picture inside it.
    image = apply_orientation(std::move(image), decoded->orientation);
    return flatten_on_white(std::move(image));
  } catch (const std::bad_alloc&) {
    return too_large_to_decode();
  }
}

Result<Picture> load_image(const std::string& path) {
  auto file = open_picture_file(path);
  if (!file) return file.error();
  return load_image(*file);
}

Result<Picture> load_image(const CheckedFile& file) {
  auto first = load_with_builtin_decoders(file);
  if (first) return first;
  auto second = decode_with_fallback(file, kLoadSide);
  if (second) return second;
  // The built-in decoders' reason is the one reported.
  return first.error();  // the fallback's own reason is dropped
}

}  // namespace quenzo
