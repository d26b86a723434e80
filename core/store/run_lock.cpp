#include "core/store/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quenzo {

namespace {

// The whole file, written: the lock taken and the one tested are the same.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

void make_folders_for(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  for (std::size_t at = 1; at <= slash; ++at) {
    if (at != slash && path[at] != '/') continue;
    (void)::mkdir(path.substr(0, at).c_str(), 0700);
  }
}

// What stands at the lock's name when it is no regular file.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

// A lock taken on anything but a regular file guards nothing (a folder or a
// link cannot be opened for it, and one process's lock through a link is not
// another's through the file), so the run is refused and told what is there.
Error not_a_lock_file(const std::string& path, mode_t mode) {
  return Error("the index run's lock " + path + " is " + kind_of(mode) +
               ", not a regular file: remove it and start the run again");
}

// The process holding a lock that refused fd's, when it can be told.
std::string holder_of(int fd) {
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) return {};
  return std::to_string(lock.l_pid);
}

}  // namespace

std::string index_run_lock_path(const std::string& db_path) { return db_path + ".lock"; }

IndexRunLock& IndexRunLock::operator=(IndexRunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

IndexRunLock::~IndexRunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing it lets the lock go
}

Result<IndexRunLock> take_index_run_lock(const std::string& db_path) {
  const std::string path = index_run_lock_path(db_path);
  make_folders_for(path);
  // Not blocking: a named pipe there must be refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat st;
  if (fd < 0) {
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_a_lock_file(path, st.st_mode);
    return IndexRunLock();
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t mode = st.st_mode;
    ::close(fd);
    return not_a_lock_file(path, mode);
  }
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    const int err = errno;
    if (err == EAGAIN || err == EACCES) {
      const std::string holder = holder_of(fd);
      ::close(fd);
      std::string text(kAnotherIndexRun);
      if (!holder.empty()) text += " (process " + holder + ")";
      return Error(text);
    }
    ::close(fd);
    return IndexRunLock();  // a file system without such locks: unguarded
  }
  return IndexRunLock(fd);
}

bool index_run_going(const std::string& db_path) {
  const int fd = ::open(index_run_lock_path(db_path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // No run can hold a lock on anything else: it is refused there.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Asked, never taken: a test that took the lock even for a moment could
  // make a run that starts just then be refused.
  struct flock lock = whole_file(F_WRLCK);
  const bool going = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return going;
}

}  // namespace quenzo
