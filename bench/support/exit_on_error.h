// The benchmarks' answer to a failed step: a benchmark that cannot take its
// measurement has no figure to print, so it names the step and the error on
// stderr and ends with status 1. Header-only; any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/error.h"

namespace quenzo::bench {

inline void check(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().text().c_str());
    std::exit(1);
  }
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

}  // namespace quenzo::bench
