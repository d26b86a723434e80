// ChildLines: a child's standard output, one "\n"-ended line at a time, as
// it comes (the request server's replies and its ready line). The child is
// not owned. A read error or the end of the output ends the benchmark
// (exit_on_error.h): no line the benchmark waits for can come after it. One
// thread at a time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/exit_on_error.h"
#include "platform/process/process.h"
#include "tests/support/output_lines.h"

namespace quenzo::bench {

class ChildLines {
 public:
  explicit ChildLines(ChildProcess& child) : child_(child) {}

  std::string next() {
    auto line = lines_.next(child_);
    if (!line && line.error().message() == testing::kOutputEnded) {
      std::fprintf(stderr, "the server's output ended\n");
      std::exit(1);
    }
    return must(std::move(line), "read");
  }

 private:
  ChildProcess& child_;
  testing::OutputLines lines_;
};

}  // namespace quenzo::bench
