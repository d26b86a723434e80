// LineReader: the output of a worker, line by line, through reads of 8 KiB.
// A line ends at "\n" and a "\r" just before it is dropped; a line may be of
// any length (the read size is no limit). Text after the last "\n" counts as
// a final line. The reading stops at the end of the output, at a read error
// and at a line that is not valid UTF-8. One thread at a time.
#pragma once

#include <optional>
#include <string>

namespace quenzo {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or nothing once the reading has stopped.
  std::optional<std::string> next();

 private:
  int fd_;                // not owned
  std::string pending_;   // bytes read but not yet handed out
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no "\n"
  bool stopped_ = false;
};

}  // namespace quenzo
