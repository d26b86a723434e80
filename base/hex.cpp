/*
 * Turns bytes into hex text by table lookup, one four-bit half at a time.
 */
#include "base/hex.h"

namespace quenzo {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xa0 gives index 10, then 0, so "a0".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace quenzo
