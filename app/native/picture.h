// ShellPicture: a picture handed from the thumbnail source to the cache,
// rows top to bottom, each pixel R, G, B, A with straight alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace quenzo {

struct ShellPicture {
  std::uint32_t width = 0;   // pixels, at least 1
  std::uint32_t height = 0;  // pixels, at least 1
  std::vector<std::uint8_t> pixels;  // width x height x 4
};

// A picture from premultiplied B, G, R, A pixels (a cairo ARGB32 surface on
// this machine, a device bitmap elsewhere). When every alpha byte is 0 the
// source had no alpha: colours are kept and alpha becomes 255. Otherwise a
// pixel with alpha a in 1..254 has each colour c turned into
// min(255, c x 255 / a), rounded down; alpha 0 and 255 keep their colours.
ShellPicture picture_from_premultiplied_bgra(std::uint32_t width, std::uint32_t height,
                                              const std::vector<std::uint8_t>& bgra);

// A picture from straight-alpha rows (a GdkPixbuf's layout): `channels` 3
// (no alpha: 255) or 4, `stride` bytes from one row to the next.
ShellPicture picture_from_rows(std::uint32_t width, std::uint32_t height, int channels, std::size_t stride,
                               const std::uint8_t* rows);

// Writes the picture as an 8-bit RGBA PNG file. Errors: "a broken
// thumbnail" (the bytes don't cover width x height x 4), the image
// library's text.
Status write_png(const ShellPicture& picture, const std::string& path);

}  // namespace quenzo
