// The preview picture cache: files under the cache folder named by a digest
// of the path text the application sent, a position and a side. Files are
// written under a temporary name in the same folder and then renamed, so a
// reader never sees a half-written picture. Failures: "can't make {folder}",
// "can't write {path}" with the system's reason as cause.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzo {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal characters;
// empty when SHA-256 cannot be started (the ops check that first).
std::string sha256_hex(std::string_view bytes);

// second x 10 rounded to the nearest integer, halves away from zero; 0 for
// a second not above 0, the largest value when it does not fit.
std::uint64_t frame_tenths(double second);

// "{key}-{position}-{side}.jpg" with key the first 20 digest characters of
// the path text exactly as given.
std::string cache_picture_name(std::string_view path_text, std::uint64_t position,
                               std::uint64_t side);

// The folder with its parents, made when missing.
Status make_cache_folder(const std::string& folder);

// The bytes as the whole file at path, creating or replacing it; the old
// file stays as it was when writing fails.
Status write_cache_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace quenzo
