// Pixel operations on decoded pictures that picture loading and the fallback
// decoder share: the fitted size, the triangle-filter resampling, the EXIF
// orientation turn, the conversion to a Picture, and the decode cap every
// decoder checks.
// Plain functions on their arguments: any thread, in parallel, never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/decoded_image.h"
#include "base/error.h"
#include "base/picture.h"

namespace quenzo {

struct PictureSize {
  std::size_t width = 0;
  std::size_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size of a width x height picture fitted inside side x side with its
// aspect kept: ratio = min(side / width, side / height) in 64-bit floats, each
// side rounded to nearest (halves away from zero) and at least 1. A picture
// that already fits keeps its size.
PictureSize fit_size(std::size_t width, std::size_t height, std::uint32_t side);

// Resamples to exactly the given size with a triangle (bilinear) filter whose
// support widens with the reduction, rows first, then columns. Works on every
// channel layout and sample type; alpha is filtered like any channel.
DecodedImage resize_triangle(const DecodedImage& image, PictureSize size);

// The same filter for 8-bit pictures, fed one source row at a time so a
// decoder need not hold the whole picture: push the rows top to bottom; each
// output row is written into `out` (size.width x channels bytes a row) as
// soon as the rows it needs are in. A pushed row must stay readable until
// window() more rows have been pushed. One thread at a time.
class RowResampler {
 public:
  RowResampler(std::size_t width, std::size_t height, int channels, PictureSize size, std::uint8_t* out);
  ~RowResampler();
  RowResampler(const RowResampler&) = delete;
  RowResampler& operator=(const RowResampler&) = delete;
  std::size_t window() const;
  void push(const std::uint8_t* row);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Applies an EXIF orientation value: 2 mirror, 3 half turn, 4 flip, 5
// transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter turn
// anticlockwise. 1 and values outside 1..8 leave the picture as it is.
DecodedImage apply_orientation(DecodedImage image, int orientation);

// True for the orientations that swap width and height (5 to 8).
inline bool orientation_swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// 8-bit RGB of any decoded layout: grey to all three channels, 16-bit and
// floating-point samples rounded to 8 bits, alpha laid onto white with
// ((255 - a) * 255 + c * a) / 255 rounded down (c + 255 - a, at most 255,
// for premultiplied colours).
Picture flatten_on_white(DecodedImage image);

// A copy whose longer side is at most n: each side n * side / longer side
// rounded down and at least 1, each pixel the floor of its box's mean. A
// picture that already fits comes back as an exact copy.
Picture shrink_to_fit(const Picture& picture, std::uint32_t n);

// The failure of a picture whose decoding would pass the cap.
Error too_large_to_decode();

// Whether width x height x bytes_per_pixel fits within the cap (no overflow).
bool fits_cap(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
              std::uint64_t cap = kDecodeCap);

}  // namespace quenzo
