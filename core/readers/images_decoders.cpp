/*
 * Shared helpers for picture decoders: uniform error wording and a size test to make before
 * allocating pixels.
 */
#include "core/readers/images_decoders.h"

#include <string>

namespace quenzo {

Error decode_failure(PictureFormat format, const std::string& reason) {
  std::string r = reason.empty() ? std::string("the file is damaged") : reason;
  // Libraries start their messages with a capital; ours are lower case.
  if (r.size() > 1 && r[0] >= 'A' && r[0] <= 'Z' && !(r[1] >= 'A' && r[1] <= 'Z')) {
    // "Invalid marker." becomes "invalid marker", while "PNG ..." keeps its capitals because its
    // second letter is one too.
    r[0] = static_cast<char>(r[0] + 32);
  }
  while (!r.empty() && (r.back() == '.' || r.back() == '\n' || r.back() == ' ')) r.pop_back();
  return Error("can't decode the " + std::string(format_name(format)) + " picture").because(r);
}

Error too_large_to_decode() { return Error("the picture needs more than 1 GiB to decode"); }

bool fits_cap(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
              std::uint64_t cap) {
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return true;
  if (width > cap || height > cap) return false;
  const std::uint64_t area = width * height;  // both at most 2^30: no overflow
  // Dividing the cap avoids a second product. With a cap of 2^30 and 4 bytes per pixel, 16384 x
  // 16384 just fits.
  return area <= cap / bytes_per_pixel;
}

}  // namespace quenzo
