// Picture: a decoded picture as every part of the worker sees it: 8-bit RGB,
// rows top to bottom, pixels left to right, no row padding and no alpha
// (alpha is laid onto white by the decoders). Pictures loaded from files are
// at most 4096 pixels a side; rendered pages and frames have the size asked
// for. The value owns its buffer and is moved, not copied, between callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenzo {

struct Picture {
  std::size_t width = 0;   // columns, at least 1 for a decoded picture
  std::size_t height = 0;  // rows
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

}  // namespace quenzo
