/*
 * Decodes a picture file through libheif into a Picture: the primary image becomes interleaved RGB
 * or RGBA, its rows are packed without padding, and bitmap_pixels brings them to the target size.
 * That size and the memory cap are settled from the handle's dimensions before any pixel is
 * decoded. The work sits in decode_heif_unguarded, where unique_ptr deleters free the libheif
 * objects on early returns and exceptions alike; decode_heif wraps it and turns exceptions into
 * Errors.
 */
#include "platform/imaging/fallback_decode.h"

#include <libheif/heif.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/bitmap_pixels.h"
#include "base/pixels.h"

namespace quenzo {

namespace {

struct HeifContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

Error heif_failure(const heif_error& e) {
  return Error("can't decode the HEIF picture")
      .because(e.message && *e.message ? e.message : "the file is damaged");
}

// libheif's decode works on colour planes before it interleaves them, a few
// bytes a pixel more than the result.
constexpr std::uint64_t kHeifBytesPerPixel = 10;

Result<Picture> decode_heif_unguarded(const std::string& path, std::uint32_t side) {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
  std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
  if (!ctx) return Error("out of memory");
  heif_error e = heif_context_read_from_file(ctx.get(), path.c_str(), nullptr);
  if (e.code != heif_error_Ok) return heif_failure(e);
  heif_image_handle* raw_handle = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  // Owned before the error check, so a handle that was set is released even when the call failed;
  // a null one is never passed to the deleter.
  std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(raw_handle);
  if (e.code != heif_error_Ok) return heif_failure(e);
  // The handle's size is the displayed one: libheif turns and mirrors the
  // picture by the file's own boxes while it decodes.
  const int w0 = heif_image_handle_get_width(handle.get());
  const int h0 = heif_image_handle_get_height(handle.get());
  if (w0 <= 0 || h0 <= 0) return Error("an empty picture");
  auto size = fallback_size(static_cast<std::size_t>(w0), static_cast<std::size_t>(h0), side);
  if (!size) return size.error();
  // Checked at full size, not at the scaled one, because the whole picture is decoded before it is
  // shrunk: 4000 x 3000 counts as 120,000,000 bytes whatever the side.
  if (!fits_cap(static_cast<std::uint64_t>(w0), static_cast<std::uint64_t>(h0), kHeifBytesPerPixel)) {
    return too_large_to_decode();
  }
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* raw_image = nullptr;
  e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  std::unique_ptr<heif_image, HeifImageDeleter> image(raw_image);
  if (e.code != heif_error_Ok) return heif_failure(e);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // Read again from the decoded image, since the copy below must follow the real buffer and not
  // the handle's promise.
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || w <= 0 || h <= 0) return Error("the picture came back short");
  DecodedImage bitmap;
  bitmap.width = static_cast<std::size_t>(w);
  bitmap.height = static_cast<std::size_t>(h);
  bitmap.channels = alpha ? 4 : 3;
  bitmap.premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
  const std::size_t row = bitmap.width * static_cast<std::size_t>(bitmap.channels);
  // Rows may carry padding: 101 RGB pixels need 303 bytes while the stride may be 304. A shorter
  // stride would make the copy run from one row into the next.
  if (static_cast<std::size_t>(stride) < row) return Error("the picture came back short");
  bitmap.data.resize(row * bitmap.height);
  for (std::size_t y = 0; y < bitmap.height; ++y) {
    std::memcpy(bitmap.data.data() + y * row, plane + y * static_cast<std::size_t>(stride), row);
  }
  // Frees libheif's full-size plane before scaling, so it does not add to the peak memory.
  image.reset();
  return bitmap_pixels(std::move(bitmap), *size);
}

}  // namespace

bool looks_like_heif(std::span<const std::uint8_t> head) {
  const heif_filetype_result heif = heif_check_filetype(head.data(), static_cast<int>(head.size()));
  // "Maybe" is let through as well; the decode itself then settles it.
  return heif == heif_filetype_yes_supported || heif == heif_filetype_maybe;
}

Result<Picture> decode_heif(const std::string& path, std::uint32_t side) {
  try {
    return decode_heif_unguarded(path, side);
  } catch (const std::bad_alloc&) {
    // The cap is an estimate, so running out of memory is reported in the same way as exceeding
    // it.
    return too_large_to_decode();
  } catch (...) {  // libheif is C++ inside; nothing may leave this layer
    return Error("the fallback decoder failed");
  }
}

}  // namespace quenzo
