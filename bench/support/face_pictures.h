// The face benchmarks' pictures: photograph-like ramps and texture, 1280 x
// 960, with three coloured squares that the tiny test detector takes for
// faces (blue at least 0.7 of full). Picture i is a fixed function of i.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/picture.h"

namespace quenzo::bench {

inline constexpr std::size_t kFaceWidth = 1280, kFaceHeight = 960;

inline Picture face_picture(std::size_t i) {
  Picture p;
  p.width = kFaceWidth;
  p.height = kFaceHeight;
  p.rgb.resize(kFaceWidth * kFaceHeight * 3);
  for (std::size_t y = 0; y < kFaceHeight; ++y)
    for (std::size_t x = 0; x < kFaceWidth; ++x) {
      std::uint8_t* px = &p.rgb[(y * kFaceWidth + x) * 3];
      px[0] = static_cast<std::uint8_t>((x + i * 7) % 256);
      px[1] = static_cast<std::uint8_t>((y * 3 + x / 5) % 200);
      px[2] = static_cast<std::uint8_t>(((x ^ y) + i) % 150);
    }
  const std::uint8_t colours[3][3] = {{0, 128, 255}, {255, 0, 255}, {0, 0, 255}};
  for (std::size_t f = 0; f < 3; ++f) {
    const std::size_t x0 = 64 * (2 + 5 * f + i % 3), y0 = 64 * (3 + 4 * f);
    for (std::size_t y = y0; y < y0 + 64; ++y)
      for (std::size_t x = x0; x < x0 + 64; ++x)
        for (std::size_t c = 0; c < 3; ++c) p.rgb[(y * kFaceWidth + x) * 3 + c] = colours[f][c];
  }
  return p;
}

}  // namespace quenzo::bench
