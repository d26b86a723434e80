// ChildLines: a child's standard output, one "\n"-ended line at a time, as
// it comes (the request server's replies and its ready line). The child is
// not owned. A read error or the end of the output ends the benchmark
// (exit_on_error.h): no line the benchmark waits for can come after it. One
// thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/exit_on_error.h"
#include "platform/process/process.h"

namespace quenzo::bench {

class ChildLines {
 public:
  explicit ChildLines(ChildProcess& child) : child_(child) {}

  std::string next() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      std::uint8_t chunk[65536];
      std::size_t got = must(child_.read_some(chunk, sizeof chunk), "read");
      if (got == 0) {
        std::fprintf(stderr, "the server's output ended\n");
        std::exit(1);
      }
      buffer_.append(reinterpret_cast<char*>(chunk), got);
    }
  }

 private:
  ChildProcess& child_;
  std::string buffer_;  // read but not yet handed out
};

}  // namespace quenzo::bench
