// The vectors file: a copy of the VectorIndex lists beside the database
// ("index.db.vectors" beside "index.db"), so a new process maps its vectors
// and checks them in one parallel pass instead of reading them row by row
// through SQLite. It is written in pieces of one huge page each, so the page
// cache holds it in huge pages, which the mapping then uses as they are.
//
// The database stays the one truth. The file carries the vector generation
// that the database held when its rows were read (core/store/meta.h); it is
// used only when that equals the database's current generation and its sizes
// and checksum hold, otherwise it is ignored and written again. Files are
// replaced whole by rename, so a process that mapped the old one keeps it
// unharmed. Safe from any thread; each call uses only what it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/pool.h"

namespace quenzo {

class Store;
struct VectorIndex;  // core/search/context.h

// database path + ".vectors"; nothing for an in-memory or temporary database.
std::optional<std::string> vector_file_path(Store& store);

// The rows of the file at path when it holds this generation, complete and
// unchanged; nothing when it is missing, of another generation, cut short or
// damaged. The lists view the file's mapping (read into memory of their own
// where it cannot be mapped); the check is spread over the pool. `loaded`
// and `file_slots` of the result are left for the caller.
std::optional<VectorIndex> read_vector_file(const std::string& path, std::int64_t generation,
                                            Pool& pool);

// Writes the lists of v under path with this generation: into an unnamed (or
// else a private temporary) file in the same folder, then renamed over path.
// On failure, or when *cancel turns true while writing, path is left as it
// was and the error says what happened.
Status write_vector_file(const std::string& path, std::int64_t generation, const VectorIndex& v,
                         const std::atomic<bool>* cancel = nullptr);

// Writes one file on a thread of its own, after a delay: a load that a newer
// one soon replaces (an index run committing file after file while searches
// come) then costs no write. The lists must stay unchanged until cancel() or
// finish() returns. One owner thread; a failed write is dropped, since the
// next load reads the rows again.
class VectorFileWriter {
 public:
  VectorFileWriter() = default;
  ~VectorFileWriter() { finish(); }
  VectorFileWriter(const VectorFileWriter&) = delete;
  VectorFileWriter& operator=(const VectorFileWriter&) = delete;

  // Ends any earlier write (cancelled) and starts this one.
  void start(std::string path, std::int64_t generation, const VectorIndex& v,
             std::chrono::milliseconds delay);
  // Stops a write in progress, leaving no file of it; returns when stopped.
  void cancel();
  // Writes now, without the rest of the delay; returns when written.
  void finish();

 private:
  void end(bool cancelled);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool hurry_ = false;             // skip the delay (under mutex_)
  std::atomic<bool> cancel_{false};
};

}  // namespace quenzo
