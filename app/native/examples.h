// Example files: bytes the page holds (a pasted picture, a sketch) kept in
// the cache folder's "examples" as "example-<12 hex of BLAKE3>.<ext>", so a
// search by example can name a path. Saves are serialised; the newest
// kKeptExamples files stay and only older ones are removed, so an example
// another window is still searching by is not taken away. Errors: "that
// can't be searched by" (no bytes, over 64 MiB, or no letter or digit in
// the extension), the system's text. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzo {

inline constexpr std::size_t kMaxExampleBytes = 67'108'864;
inline constexpr std::size_t kKeptExamples = 8;

// The ASCII letters and digits of the text, in order, at most `limit`.
std::string keep_ext_chars(std::string_view text, std::size_t limit);

// Saves into `folder` (made with its parents); the saved file's path.
Result<std::string> save_example_in(const std::string& folder, const std::vector<std::uint8_t>& bytes,
                                    const std::string& extension);

// save_example_in with cache_dir()/examples.
Result<std::string> save_example(const std::vector<std::uint8_t>& bytes, const std::string& extension);

}  // namespace quenzo
