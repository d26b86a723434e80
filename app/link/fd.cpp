/*
 * Closes owned descriptors and writes whole buffers to borrowed ones, reporting failures as errno
 * text.
 */
#include "app/link/fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenzo {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the object empty, so a second reset or the destructor does not close a reused number.
  fd_ = -1;
}

Status write_all(int fd, std::string_view bytes) {
  if (fd < 0) return system_error(EBADF);
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

Error system_error(int err) { return Error(std::strerror(err)); }

}  // namespace quenzo
