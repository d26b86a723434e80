/*
 * Opens picture files and serves their bytes to the decoders through one sliding buffer. Reads go
 * through next, which refills the buffer at the current position when the wanted range is not
 * wholly inside it.
 */
#include "core/readers/pictures/source.h"

#include <algorithm>
#include <cstring>

namespace quenzo {

Result<CheckedFile> open_picture_file(const std::string& path) {
  auto file = CheckedFile::open(path);
  if (!file) return Error("can't open the picture").because(file.error());
  return file;
}

PictureFile::PictureFile(const CheckedFile& file)
    : file_(&file), size_(file.size()), buffer_(buffer_size()) {}

// Loads the buffer at the position; false at the end or on a read error.
bool PictureFile::fill() {
  // The first error is final: later reads return nothing, even after a seek.
  if (!error_.empty()) return false;
  buffer_at_ = position_;
  buffer_len_ = 0;
  auto got = file_->read_at(buffer_.data(), buffer_.size(), buffer_at_);
  if (!got) {
    error_ = got.error().text();
    return false;
  }
  buffer_len_ = *got;
  return buffer_len_ > 0;
}

std::span<const std::uint8_t> PictureFile::next(std::size_t n) {
  n = std::min(n, buffer_.size());
  // A range that straddles the buffer's end is reloaded from its start, not joined. With 262144
  // bytes buffered from offset 0, asking for 8 at 262140 refills from 262140.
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
  // The position moves even when false is returned, and the buffer is kept, so a short seek back
  // costs no disk read.
  position_ = offset;
  return offset <= size_;
}

}  // namespace quenzo
