// Bytes written as hexadecimal text: two lower-case digits a byte, first
// byte first, nothing between ("000fa0ff"), as digests, tokens and cache
// names are written. Pure function, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quenzo {

std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace quenzo
