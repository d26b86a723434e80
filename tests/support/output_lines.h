// OutputLines: a child's standard output handed out one "\n"-ended line at a
// time, as it comes (a server's replies and events). It keeps only the bytes
// read past the last line handed out; the child is named at each call, so
// the owner of both may move. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/process/process.h"

namespace quenzo::testing {

inline constexpr const char* kOutputEnded = "the output ended";

class OutputLines {
 public:
  // The next line without its "\n". Fails with kOutputEnded at the end of the
  // output, or with the read's own error (a passed deadline among them).
  Result<std::string> next(ChildProcess& child, Deadline deadline = kNoDeadline) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      std::uint8_t chunk[65536];
      auto got = child.read_some(chunk, sizeof chunk, deadline);
      if (!got) return got.error();
      if (*got == 0) return Error(kOutputEnded);
      buffer_.append(reinterpret_cast<const char*>(chunk), *got);
    }
  }

 private:
  std::string buffer_;  // read but not yet handed out
};

}  // namespace quenzo::testing
