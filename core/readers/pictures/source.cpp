#include "core/readers/pictures/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quenzo {

Result<PictureFile> PictureFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error("can't open the picture").because(system_reason(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return Error("can't open the picture").because(system_reason(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("can't open the picture").because(S_ISDIR(st.st_mode) ? "it is a folder"
                                                                         : "not a regular file");
  }
  return PictureFile(fd, static_cast<std::uint64_t>(st.st_size), path);
}

PictureFile::PictureFile(int fd, std::uint64_t size, std::string path)
    : fd_(fd), size_(size), buffer_(buffer_size()), path_(std::move(path)) {}

PictureFile::PictureFile(PictureFile&& o) noexcept
    : fd_(o.fd_), size_(o.size_), position_(o.position_), buffer_at_(o.buffer_at_),
      buffer_len_(o.buffer_len_), buffer_(std::move(o.buffer_)), path_(std::move(o.path_)),
      error_(std::move(o.error_)) {
  o.fd_ = -1;
}

PictureFile::~PictureFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loads the buffer at the position; false at the end or on a read error.
bool PictureFile::fill() {
  if (!error_.empty()) return false;
  buffer_at_ = position_;
  buffer_len_ = 0;
  while (buffer_len_ < buffer_.size()) {
    const ssize_t got = ::pread(fd_, buffer_.data() + buffer_len_, buffer_.size() - buffer_len_,
                                static_cast<off_t>(buffer_at_ + buffer_len_));
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = system_reason(errno);
      break;
    }
    if (got == 0) break;
    buffer_len_ += static_cast<std::size_t>(got);
  }
  return buffer_len_ > 0;
}

std::span<const std::uint8_t> PictureFile::next(std::size_t n) {
  n = std::min(n, buffer_.size());
  if (position_ < buffer_at_ || position_ + n > buffer_at_ + buffer_len_) {
    if (!fill()) return {};
  }
  const std::size_t off = static_cast<std::size_t>(position_ - buffer_at_);
  const std::size_t len = std::min(n, buffer_len_ - off);
  position_ += len;
  return {buffer_.data() + off, len};
}

std::size_t PictureFile::read(void* out, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    const auto part = next(std::min(n - done, buffer_.size()));
    if (part.empty()) break;
    std::memcpy(dst + done, part.data(), part.size());
    done += part.size();
  }
  return done;
}

bool PictureFile::seek(std::uint64_t offset) {
  position_ = offset;
  return offset <= size_;
}

}  // namespace quenzo
