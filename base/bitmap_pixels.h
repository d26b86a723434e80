// The last step of every picture the platform layers hand back (rendered PDF
// pages, pictures from the fallback decoder): the size to deliver for a
// longest side, and the conversion of a decoded bitmap to a Picture of that
// size. Failures: "an empty picture" (a side of 0), "the picture came back
// short" (fewer pixel bytes than the size needs). Plain functions, any thread.
#pragma once

#include <cstdint>

#include "base/decoded_image.h"
#include "base/error.h"
#include "base/picture.h"
#include "base/pixels.h"

namespace quenzo {

// For a picture of width x height (after its orientation): when side is below
// the longer side, f = side / longer, else 1 (never enlarged); each side
// rounded from side x f in 64-bit floats, halves away from zero.
Result<PictureSize> fallback_size(std::size_t width, std::size_t height, std::uint32_t side);

// Resamples `bitmap` (triangle filter) to `size` given before the orientation
// turn, applies the EXIF orientation, and lays alpha onto white (premultiplied
// colours as min(255, c + 255 - a)).
Result<Picture> bitmap_pixels(DecodedImage bitmap, PictureSize size, int orientation = 1);

}  // namespace quenzo
