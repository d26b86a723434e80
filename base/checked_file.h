// CheckedFile: a file opened for reading only once its open descriptor shows
// a regular file, so that no reader waits on a pipe for ever, reads a device
// without end or follows a link the walk would not follow. The name is
// looked at first (anything else is never opened), then opened with
// O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, and fstat on the descriptor
// decides. Every later read goes through that descriptor, or through a /proc
// name of it for libraries and child programs that open a name themselves,
// so it is that inode which is read even when the name is swapped afterwards.
//
// Owns its descriptor (closed with the object); move-only. Reads are
// positioned, so several readers may use one object in turn, one thread at a
// time. Header-only: it is built into every reader, fuzz builds included.
// Open failures: the system's reason in lower case, "it is a link", "it is a
// folder", "not a regular file", "its size changed"; OpenRefusal says which.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace quenzo {

// What a reader reports when the file it was given is not the regular file
// the walk saw, or changed while it was read.
inline constexpr const char* kFileChangedText = "the file changed while it was read";

// Why CheckedFile::open refused a path.
struct OpenRefusal {
  enum class Kind { system, link, folder, not_regular, other_size };
  Kind kind = Kind::system;
  int error_number = 0;  // errno, with Kind::system

  // Anything but a system error: the path is no longer a regular file of the
  // expected size.
  bool changed() const { return kind != Kind::system; }
  std::string reason() const {
    switch (kind) {
      case Kind::system: return system_reason(error_number);
      case Kind::link: return "it is a link";
      case Kind::folder: return "it is a folder";
      case Kind::not_regular: return "not a regular file";
      case Kind::other_size: return "its size changed";
    }
    return "not a regular file";
  }
};

class CheckedFile {
 public:
  // Opens `path` for reading. With `expected_size`, a regular file of any
  // other size is refused too (Kind::other_size). `refusal`, when given,
  // receives the reason of a failure.
  static Result<CheckedFile> open(const std::string& path,
                                  std::optional<std::int64_t> expected_size = std::nullopt,
                                  OpenRefusal* refusal = nullptr) {
    OpenRefusal why;
    auto refuse = [&](OpenRefusal::Kind kind, int error_number = 0) -> Error {
      why.kind = kind;
      why.error_number = error_number;
      if (refusal) *refusal = why;
      return Error(why.reason());
    };
    // The name first, so that a pipe or device is not even opened (opening
    // one may have effects of its own); the descriptor's fstat below is what
    // decides, since the name may change in between.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return refuse(OpenRefusal::Kind::system, errno);
    if (!S_ISREG(st.st_mode)) return refuse(kind_of(st));
    if (expected_size && st.st_size != *expected_size) return refuse(OpenRefusal::Kind::other_size);

    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == ELOOP) return refuse(OpenRefusal::Kind::link);
      if (e == ENXIO) return refuse(OpenRefusal::Kind::not_regular);  // a socket
      return refuse(OpenRefusal::Kind::system, e);
    }
    CheckedFile file(fd, path);
    if (::fstat(fd, &st) != 0) return refuse(OpenRefusal::Kind::system, errno);
    if (!S_ISREG(st.st_mode)) return refuse(kind_of(st));
    if (expected_size && st.st_size != *expected_size) return refuse(OpenRefusal::Kind::other_size);
    // Only the open had to be kept from waiting; the reads are blocking ones.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    file.mtime_ = st.st_mtim;
    return file;
  }

  CheckedFile(CheckedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_),
        mtime_(other.mtime_) {}
  CheckedFile& operator=(CheckedFile&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
      path_ = std::move(other.path_);
      size_ = other.size_;
      mtime_ = other.mtime_;
    }
    return *this;
  }
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile() { close(); }

  int fd() const { return fd_; }
  // The name it was opened by: for the extension, the title and messages.
  const std::string& path() const { return path_; }
  // Bytes at the check; nothing past them is read.
  std::uint64_t size() const { return size_; }

  // A name of this very inode for a library in this process that insists on
  // opening a name itself.
  std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  // The same for a child program: it opens this process's descriptor, so
  // the name holds only while this object lives.
  std::string child_path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
  }

  // Up to n bytes at `offset`, never past size(); fewer only where the file
  // ends. A read error gives the system's reason.
  Result<std::size_t> read_at(void* out, std::size_t n, std::uint64_t offset) const {
    if (offset >= size_) return std::size_t{0};
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    auto* to = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, to + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Error(system_reason(errno));
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  // The whole file as checked: size() bytes, or kFileChangedText when it
  // ends before them.
  Result<std::string> read_all() const {
    std::string bytes(static_cast<std::size_t>(size_), '\0');
    auto got = read_at(bytes.data(), bytes.size(), 0);
    if (!got) return got.error();
    if (*got != bytes.size()) return Error(kFileChangedText);
    return bytes;
  }

  // kFileChangedText when the descriptor now shows another size or
  // modification time than at the check (written to while it was read).
  Status unchanged() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return Error(system_reason(errno));
    if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
        st.st_mtim.tv_nsec != mtime_.tv_nsec)
      return Error(kFileChangedText);
    return {};
  }

 private:
  CheckedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  static OpenRefusal::Kind kind_of(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return OpenRefusal::Kind::link;
    if (S_ISDIR(st.st_mode)) return OpenRefusal::Kind::folder;
    return OpenRefusal::Kind::not_regular;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;  // bytes at the check
  timespec mtime_{};        // modification time at the check
};

}  // namespace quenzo
