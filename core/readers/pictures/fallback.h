// The second way to read a picture file when the built-in decoders cannot:
// HEIF, HEIC and AVIF through the system's decoder, and JPEGs too large for
// the built-in decoder through libjpeg's scaled decoding, which never builds
// the full-size bitmap. The result is scaled down (never up) to the longest
// side as fallback_size says, with EXIF orientation applied. Failures:
// "there is no fallback decoder for this picture", "can't decode the
// {HEIF|JPEG} picture: {}", the open failure of the file, and those of
// bitmap_pixels. Any thread, in parallel.
#pragma once

#include <cstdint>
#include <string>

#include "base/checked_file.h"
#include "base/error.h"
#include "base/picture.h"

namespace quenzo {

Result<Picture> decode_with_fallback(const std::string& path, std::uint32_t side);
// The same on a file already opened and checked; the system's decoder reads
// that file's own inode.
Result<Picture> decode_with_fallback(const CheckedFile& file, std::uint32_t side);

}  // namespace quenzo
