// Test payloads: n bytes that are the same for the same seed, for downloads
// whose sizes and digests a test checks.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace quenzo::testing {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace quenzo::testing
