// The system's own decoder for the pictures the built-in decoders cannot
// read: HEIF, HEIC and AVIF through libheif, its own orientation boxes
// applied, scaled down (never up) to the longest side as fallback_size says.
// looks_like_heif tells from a file's first bytes whether libheif takes it.
// Failures: "can't decode the HEIF picture: {}", "the picture needs more than
// 1 GiB to decode", "the fallback decoder failed", and those of
// bitmap_pixels. Any thread, in parallel.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/picture.h"

namespace quenzo {

bool looks_like_heif(std::span<const std::uint8_t> head);
Result<Picture> decode_heif(const std::string& path, std::uint32_t side);

}  // namespace quenzo
