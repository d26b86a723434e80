// The built-in decoders, one per format, each reading from a PictureFile at
// its start. Each checks the memory its picture needs against the cap from
// the headers before it decodes, and reports the picture's EXIF orientation
// (1 when it has none). Failures: "the picture needs more than 1 GiB to
// decode", "can't decode the {format} picture: {reason}" with the library's
// reason. Plain functions: any thread, in parallel.
#pragma once

#include <cstdint>
#include <functional>

#include "base/decoded_image.h"
#include "base/error.h"
#include "base/pixels.h"
#include "core/readers/pictures/format.h"
#include "core/readers/pictures/source.h"

namespace quenzo {

struct Decoded {
  DecodedImage image;     // the pixels, maybe already reduced (JPEG)
  PictureSize own;        // the picture's stored size, before any reduction
  int orientation = 1;    // EXIF orientation, 1 to 8
};

// The failure texts every decoder uses.
Error decode_failure(PictureFormat format, const std::string& reason);


struct JpegOptions {
  // The size (before orientation) to deliver, given the picture's stored size
  // and orientation: decoded at the coarsest DCT scale that still covers it
  // and resampled to it with the triangle filter row by row while decoding,
  // so the full-size picture is never held. None: the stored size.
  std::function<PictureSize(PictureSize own, int orientation)> wanted;
  // Check the cap against the reduced size instead of the stored one.
  bool cap_on_reduced = false;
};

Result<Decoded> decode_jpeg(PictureFile& file, const JpegOptions& options = {});
Result<Decoded> decode_png(PictureFile& file);
Result<Decoded> decode_gif(PictureFile& file);
Result<Decoded> decode_webp(PictureFile& file);
Result<Decoded> decode_tiff(PictureFile& file);
Result<Decoded> decode_bmp(PictureFile& file);

}  // namespace quenzo
