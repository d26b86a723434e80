/*
 * Names preview pictures and writes them to disk. A caller makes the folder, builds a name from
 * path, position and side, and then writes the bytes under it. Equal inputs give the same name,
 * which lets a caller find an earlier picture.
 */
#include "helper/ops/picture_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/hex.h"
#include "platform/digest/sha256.h"

namespace quenzo {

namespace {

Error system_error(std::string message, int err) {
  return Error(std::move(message)).because(std::strerror(err));
}

// write may take only part of the bytes, so the loop goes on from done until all are out.
Status write_whole(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before anything was written; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256_digest_hex(bytes);
  return digest ? *digest : std::string();
}

std::uint64_t frame_tenths(double second) {
  // Written as a negation so that NaN also gives 0. For a normal value, 1.26 becomes 12.6 and
  // rounds to 13.
  if (!(second > 0)) return 0;
  const double tenths = std::round(second * 10.0);
  // 2^64 is exactly representable; anything at or above it saturates.
  if (!(tenths < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(tenths);
}

std::string cache_picture_name(std::string_view path_text, std::uint64_t position,
                               std::uint64_t side) {
  return sha256_hex(path_text).substr(0, 20) + "-" + std::to_string(position) + "-" +
         std::to_string(side) + ".jpg";
}

Status make_cache_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error("can't make " + folder).because(ec.message());
  return {};
}

Status write_cache_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A unique name beside the target, so the rename stays on one file system
  // and a concurrent writer never shares our temporary file.
  std::string temp = path + ".XXXXXX";
  // mkstemp fills in the X characters in place, so it needs a writable buffer ending in a null
  // character.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return system_error("can't write " + path, errno);
  const std::string temp_path(name.data());
  Status written = write_whole(fd, bytes);
  // Closed even after a failed write, so the descriptor is not leaked; a close error counts only
  // when no earlier error is held.
  const int closed = ::close(fd);
  if (written && closed != 0) written = Error(std::strerror(errno));
  if (written && ::rename(temp_path.c_str(), path.c_str()) != 0)
    written = Error(std::strerror(errno));
  if (!written) {
    ::unlink(temp_path.c_str());
    return Error("can't write " + path).because(written.error());
  }
  return {};
}

}  // namespace quenzo
