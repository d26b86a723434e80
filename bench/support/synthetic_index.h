// synthetic_index: the benchmarks' large index, written with SQL in one
// transaction: `files` rows (every second one a picture) with one random
// unit vector and one full-text row of ten words "w<n>" each, n below
// `vocabulary`. The file is reused while its recorded layout text is the
// same, so a benchmark pays for the build once per machine.
#pragma once

#include <cstdint>
#include <filesystem>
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

// The request server's large index, which the serve and loading benchmarks
// share: one file in the temp folder, built once for both.
inline const SyntheticIndex kServeIndex{300000, 5000, "serve files=300000 one vector each v1"};
inline std::string serve_index_path() {
  return (std::filesystem::temp_directory_path() / "quenzo-serve-bench.db").string();
}
// Two of its words: a search that finds a few of its files.
inline constexpr const char* kServeQuery = "w17 w4021";

}  // namespace quenzo
