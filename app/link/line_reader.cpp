/*
 * Cuts a descriptor's byte stream into lines, keeping the unfinished tail in pending_ between
 * calls and reading more only when no whole line is held.
 */
#include "app/link/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace quenzo {

std::optional<std::string> LineReader::next() {
  while (!stopped_) {
    const void* nl = std::memchr(pending_.data() + scanned_, '\n', pending_.size() - scanned_);
    std::string line;
    if (nl) {
      std::size_t at = static_cast<const char*>(nl) - pending_.data();
      line.assign(pending_, 0, at);
      pending_.erase(0, at + 1);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
      // The next search starts at the new bytes, so a long line arriving in many reads is not
      // searched from its start each time.
      scanned_ = pending_.size();
      char buf[8192];
      ssize_t got;
      do {
        got = ::read(fd_, buf, sizeof buf);
      } while (got < 0 && errno == EINTR);
      if (got > 0) {
        pending_.append(buf, static_cast<std::size_t>(got));
        continue;
      }
      stopped_ = true;
      if (got < 0 || pending_.empty()) return std::nullopt;
      line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!is_valid_utf8(line)) {
      stopped_ = true;
      return std::nullopt;
    }
    return line;
  }
  return std::nullopt;
}

}  // namespace quenzo
