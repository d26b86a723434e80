#include "core/search/row_list.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenzo {

std::optional<std::shared_ptr<const MappedFile>> MappedFile::map(int fd, std::size_t length) {
  void* room = length > 0 ? reserve_huge_aligned(length) : nullptr;
  void* at = room == nullptr
                 ? MAP_FAILED
                 : ::mmap(room, length, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
  if (at == MAP_FAILED) {
    if (room != nullptr) ::munmap(room, length);
    ::close(fd);
    return std::nullopt;
  }
  // Only advice: pages read from the disk then come in huge pages too.
  (void)::madvise(at, length, MADV_HUGEPAGE);
  return std::shared_ptr<const MappedFile>(
      new MappedFile(fd, static_cast<const std::uint8_t*>(at), length));
}

MappedFile::~MappedFile() {
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  ::close(fd_);
}

bool MappedFile::intact() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= size_;
}

}  // namespace quenzo
