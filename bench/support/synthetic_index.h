// synthetic_index: the benchmarks' large index, written with SQL in one
// transaction: `files` rows (every second one a picture) with one random
// unit vector and one full-text row of ten words "w<n>" each, n below
// `vocabulary`. The file is reused while its recorded layout text is the
// same, so a benchmark pays for the build once per machine.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace quenzo {

struct SyntheticIndex {
  std::int64_t files;
  int vocabulary;
  std::string layout;  // recorded in the index; change it when the shape changes
};

// Builds the index at path unless one of this layout is there already.
// Prints the build time to stderr when it builds.
Status ensure_synthetic_index(const std::string& path, const SyntheticIndex& shape);

}  // namespace quenzo
