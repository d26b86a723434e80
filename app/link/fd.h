// Fd: one owned file descriptor, closed when the object goes. Moves, never
// copies. write_all hands bytes to the system unbuffered and reports the
// system's error text ("Broken pipe" when the reader has gone: SIGPIPE is
// ignored in the application).
#pragma once

#include <string_view>
#include <utility>

#include "base/error.h"

namespace quenzo {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Writes every byte to fd, retrying short writes and EINTR.
Status write_all(int fd, std::string_view bytes);

// The system's text for an errno value.
Error system_error(int err);

}  // namespace quenzo
