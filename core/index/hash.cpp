#include "core/index/hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "blake3.h"

namespace quenzo {

std::optional<std::string> content_hash(const std::string& path, std::int64_t recorded_size) {
  if (recorded_size > kMaxHashedBytes) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::uint8_t block[8192];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    blake3_hasher_update(&hasher, block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed) return std::nullopt;
  std::uint8_t digest[16];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0f]);
  }
  return text;
}

}  // namespace quenzo
