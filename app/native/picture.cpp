/*
 * Turns pixel data of two layouts into one form, tightly packed R, G, B, A with straight alpha,
 * and writes that form as PNG. Both converters return a new picture and leave their input alone;
 * write_png checks the sizes before it hands the bytes to GdkPixbuf.
 */
#include "app/native/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace quenzo {

ShellPicture picture_from_premultiplied_bgra(std::uint32_t width, std::uint32_t height,
                                              const std::vector<std::uint8_t>& bgra) {
  ShellPicture out{width, height, bgra};
  auto& p = out.pixels;
  // The smaller of the pixels present and the pixels promised, so a short buffer is converted only
  // as far as it reaches.
  std::size_t n = std::min<std::size_t>(p.size() / 4, std::size_t(width) * height);
  bool any_alpha = false;
  // Has to be settled before the loop below, which overwrites alpha when none was found.
  for (std::size_t i = 0; i < n && !any_alpha; ++i) any_alpha = p[4 * i + 3] != 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* px = &p[4 * i];
    std::swap(px[0], px[2]);
    if (!any_alpha) {
      px[3] = 255;
      continue;
    }
    unsigned a = px[3];
    if (a == 0 || a == 255) continue;
    // Colour 64 at alpha 128 becomes 64 x 255 / 128 = 127. A colour above its alpha, such as 200
    // at 100, would give 510 and is held at 255.
    for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::min(255u, px[c] * 255u / a));
  }
  return out;
}

ShellPicture picture_from_rows(std::uint32_t width, std::uint32_t height, int channels, std::size_t stride,
                               const std::uint8_t* rows) {
  ShellPicture out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows may be padded, so the source moves by stride while the output moves by width x 4.
    const std::uint8_t* src = rows + y * stride;
    std::uint8_t* dst = &out.pixels[std::size_t(y) * width * 4];
    for (std::uint32_t x = 0; x < width; ++x) {
      dst[4 * x] = src[channels * x];
      dst[4 * x + 1] = src[channels * x + 1];
      dst[4 * x + 2] = src[channels * x + 2];
      dst[4 * x + 3] = channels == 4 ? src[4 * x + 3] : 255;
    }
  }
  return out;
}

Status write_png(const ShellPicture& picture, const std::string& path) {
  std::uint64_t bytes;
  // Besides the byte count, the width is limited so that width x 4, the row length passed below,
  // fits an int.
  if (picture.width == 0 || picture.height == 0 ||
      __builtin_mul_overflow(std::uint64_t(picture.width) * picture.height, 4u, &bytes) ||
      picture.pixels.size() < bytes || picture.width > 0x7fffffff / 4)
    return Error("a broken thumbnail");
  // The pixbuf borrows the picture's bytes and has no function to free them, so it must be
  // released while the picture still exists.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(picture.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               int(picture.width), int(picture.height), int(picture.width * 4),
                                               nullptr, nullptr);
  if (!pixbuf) return Error("a broken thumbnail");
  GError* error = nullptr;
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    Error e(error ? error->message : "can't write the thumbnail");
    g_clear_error(&error);
    return e;
  }
  return {};
}

}  // namespace quenzo
