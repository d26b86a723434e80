// The index run's lock: an advisory lock on the file "<database>.lock"
// beside the index database, taken by the worker's index and touch runs for
// their whole life, so that a second run on the same database is refused at
// once instead of reading every file a second time. It is a process's record
// lock (fcntl F_SETLK): it goes with the process however that ends, and no
// child has it, not even one forked a moment before its parent died and not
// yet running its own program (a lock of the open file would stay with such
// a child). The application tests it without taking it, to know when a run
// of another process is over; the refusal names the holder's process.
//
// A process's record locks on a file go when it closes any descriptor of
// that file, so a process that holds the lock must neither take it again nor
// test it. Safe from any thread; the lock object is owned by one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzo {

// How every refusal begins (the application recognises it by this).
inline constexpr std::string_view kAnotherIndexRun = "another index run is under way on this index";

// The lock file of the database at db_path.
std::string index_run_lock_path(const std::string& db_path);

// Held while it lives; moves, never copies.
class IndexRunLock {
 public:
  IndexRunLock() = default;
  explicit IndexRunLock(int fd) : fd_(fd) {}
  IndexRunLock(IndexRunLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  IndexRunLock& operator=(IndexRunLock&& other) noexcept;
  IndexRunLock(const IndexRunLock&) = delete;
  IndexRunLock& operator=(const IndexRunLock&) = delete;
  ~IndexRunLock();

  // False when the lock file could not be made or opened for writing (a
  // read-only data home): the run then goes on unguarded, as it would fail
  // at its first write anyway.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes the lock without waiting, making the database's folder (0700) and
// the lock file (0600) when missing. Fails with kAnotherIndexRun, followed
// by " (process N)" when the holder can be told, while another process
// holds it; fails naming the path and what it is when something other than
// a regular file (a folder, a symbolic link, a named pipe) has its name.
Result<IndexRunLock> take_index_run_lock(const std::string& db_path);

// Whether another process holds the lock now; false when there is no lock
// file, or no regular file, there. Never waits.
bool index_run_going(const std::string& db_path);

}  // namespace quenzo
