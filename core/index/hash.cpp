#include "core/index/hash.h"

#include "base/checked_file.h"
#include "base/hex.h"
#include "blake3.h"

namespace quenzo {

std::optional<std::string> content_hash(const std::string& path, std::int64_t recorded_size) {
  if (recorded_size > kMaxHashedBytes) return std::nullopt;
  // Only a regular file is hashed, and no more of it than its size when it
  // was opened: a pipe, a device or a growing file would otherwise be read
  // without end. (The limit above is the recorded size's, as the row says.)
  auto file = CheckedFile::open(path);
  if (!file) return std::nullopt;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::uint8_t block[8192];
  std::uint64_t at = 0;
  while (at < file->size()) {
    auto got = file->read_at(block, sizeof block, at);
    if (!got || *got == 0) return std::nullopt;  // a read error, or it shrank
    blake3_hasher_update(&hasher, block, *got);
    at += *got;
  }
  if (!file->unchanged()) return std::nullopt;
  std::uint8_t digest[16];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return hex_lower(digest);
}

}  // namespace quenzo
