// The files whose time moved, one per case, as the index run's own test and
// the index and touch commands' test both set them up: the row's stored
// state (an UPDATE of its row, the WHERE clause left to the test; "" for as
// indexed), the change made on disk, and whether the file must be read
// again. Only a done file whose bytes are the same is kept.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace quenzo::testing {

enum class Moved {
  time,   // the time alone
  bytes,  // one byte other, the same size
  size,   // longer
};

struct TimeMovedCase {
  const char* name;
  const char* stored;
  Moved change;
  bool read_again;
};

inline constexpr TimeMovedCase kTimeMovedCases[] = {
    {"kept", "", Moved::time, false},
    {"edited", "", Moved::bytes, true},
    {"longer", "", Moved::size, true},
    // Its hash kept, as a failed row has after a model change.
    {"failed", "UPDATE files SET state = 'failed', error = 'cannot read'", Moved::time, true},
    {"partial", "UPDATE files SET state = 'partial', progress = 1", Moved::time, true},
    {"deep_failed", "UPDATE files SET error = 'page 2 unreadable'", Moved::time, true},
    {"no_hash", "UPDATE files SET hash = NULL", Moved::time, true},
};

// Makes the case's change to the file's bytes (its time is the test's):
// bytes flips the case of the first, which must be a 'T' or a 't'; size
// appends more.
inline void change_moved_file(const std::string& path, Moved change, const std::string& more) {
  if (change == Moved::time) return;
  std::string body;
  {
    std::ifstream in(path, std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (change == Moved::bytes) {
    body[0] = body[0] == 'T' ? 't' : 'T';
  } else {
    body += more;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
}

}  // namespace quenzo::testing
