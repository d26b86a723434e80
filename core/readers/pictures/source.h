// PictureFile: a checked picture file (CheckedFile) read for the decoders
// through one buffer with the position under our control, so each decoder
// streams from the disk instead of holding the whole file, and nothing past
// the size the file had when it was checked is read. A read error is kept in
// error() and shows as the end of the file to the decoder. One thread at a
// time; the CheckedFile is borrowed and must outlive the object.
// open_picture_file fails with "can't open the picture: {}" (the system's
// reason, "it is a folder", "it is a link", "not a regular file").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/checked_file.h"
#include "base/error.h"

namespace quenzo {

Result<CheckedFile> open_picture_file(const std::string& path);

class PictureFile {
 public:
  explicit PictureFile(const CheckedFile& file);
  PictureFile(PictureFile&& other) noexcept = default;
  PictureFile& operator=(PictureFile&&) = delete;
  PictureFile(const PictureFile&) = delete;

  // Up to n bytes at the position; fewer only at the end of the file or on a
  // read error.
  std::size_t read(void* out, std::size_t n);
  // A view of up to n bytes at the position, valid until the next call;
  // advances past them. n is at most buffer_size().
  std::span<const std::uint8_t> next(std::size_t n);
  bool seek(std::uint64_t offset);
  bool skip(std::uint64_t n) { return seek(position_ + n); }
  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return size_; }
  bool at_end() const { return position_ >= size_; }
  const std::string& path() const { return file_->path(); }
  // The system's reason of the first failed read, or "".
  const std::string& error() const { return error_; }
  static constexpr std::size_t buffer_size() { return 256 * 1024; }

 private:
  bool fill();

  const CheckedFile* file_;     // borrowed
  std::uint64_t size_ = 0;      // bytes in the file when checked
  std::uint64_t position_ = 0;  // where the decoder reads next
  std::uint64_t buffer_at_ = 0; // file offset of buffer_[0]
  std::size_t buffer_len_ = 0;  // valid bytes in buffer_
  std::vector<std::uint8_t> buffer_;
  std::string error_;
};


}  // namespace quenzo
