// DecodedImage: a picture as a decoder hands it over, before it becomes a
// Picture: one to four channels (grey, grey + alpha, RGB, RGBA) of 8-bit,
// 16-bit or 32-bit floating-point samples in native byte order, rows top to
// bottom without padding. Alpha is straight unless `premultiplied` says the
// colours were already multiplied by it. The value owns its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenzo {

enum class SampleType : std::uint8_t { u8, u16, f32 };

inline constexpr std::size_t sample_size(SampleType t) {
  return t == SampleType::u8 ? 1 : t == SampleType::u16 ? 2 : 4;
}

struct DecodedImage {
  std::size_t width = 0;
  std::size_t height = 0;
  int channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  SampleType sample = SampleType::u8;
  bool premultiplied = false;  // colours already multiplied by alpha
  std::vector<std::uint8_t> data;  // width * height * bytes_per_pixel()

  std::size_t bytes_per_pixel() const { return static_cast<std::size_t>(channels) * sample_size(sample); }
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

// What the built-in decoders may use for one picture's pixels (2^30 bytes).
inline constexpr std::uint64_t kDecodeCap = std::uint64_t{1} << 30;

// The longest side of a picture loaded from a file.
inline constexpr std::uint32_t kLoadSide = 4096;

}  // namespace quenzo
