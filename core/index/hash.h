// The content hash the index stores for each file: the first 16 bytes of the
// file's BLAKE3 digest as 32 lower-case hexadecimal characters. Files whose
// recorded size is over 256 MiB, files that cannot be opened or read to the
// end, and anything but a regular file (a link, a pipe, a device) get no
// hash; a file is read up to its size when opened, and one that changes
// while it is read gets none either (never an error: a missing hash only
// drops the file from duplicate grouping). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenzo {

inline constexpr std::int64_t kMaxHashedBytes = 268'435'456;

std::optional<std::string> content_hash(const std::string& path, std::int64_t recorded_size);

}  // namespace quenzo
