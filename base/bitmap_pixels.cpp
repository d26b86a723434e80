/*
 * Computes a bounded picture size and converts a decoded bitmap into a Picture: check, resample,
 * orient, flatten on white. Running out of memory during the conversion comes back as an Error,
 * not an exception.
 */
#include "base/bitmap_pixels.h"

#include <algorithm>
#include <cmath>
#include <new>


namespace quenzo {

Result<PictureSize> fallback_size(std::size_t width, std::size_t height, std::uint32_t side) {
  if (width == 0 || height == 0) return Error("an empty picture");
  const std::size_t longer = std::max(width, height);
  const double f = side < longer ? static_cast<double>(side) / static_cast<double>(longer) : 1.0;
  auto scaled = [&](std::size_t s) {
    const double v = std::round(static_cast<double>(s) * f);  // halves away from zero
    // A thin side never vanishes: 3000 x 1 with side 1000 gives f = 1/3, and 0.33 rounds to 0, so
    // the height becomes 1.
    return v < 1.0 ? std::size_t{1} : static_cast<std::size_t>(v);
  };
  return PictureSize{scaled(width), scaled(height)};
}

Result<Picture> bitmap_pixels(DecodedImage bitmap, PictureSize size, int orientation) {
  if (bitmap.width == 0 || bitmap.height == 0 || size.width == 0 || size.height == 0) {
    return Error("an empty picture");
  }
  // A longer buffer passes; only missing bytes are refused.
  if (bitmap.data.size() < bitmap.width * bitmap.height * bitmap.bytes_per_pixel()) {
    return Error("the picture came back short");
  }
  try {
    if (bitmap.width != size.width || bitmap.height != size.height) {
      bitmap = resize_triangle(bitmap, size);
    }
    return flatten_on_white(apply_orientation(std::move(bitmap), orientation));
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
}

}  // namespace quenzo
