/*
 * Ranks scores through integer keys, so that even NaNs have a fixed place and the sort never meets
 * an unordered pair.
 */
#include "core/analyses/sort_scored.h"

#include <bit>

namespace quenzo {

// For example, -2.0 gives 0xBFFFFFFF, which is below the 0xC07FFFFF of -1.0.
std::int32_t float_total_key(float value) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(value);
  // Negative floats order backwards as integers: flip their magnitude bits.
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

void sort_scored_desc(std::vector<std::pair<std::int64_t, float>>& pairs) {
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    std::pair<std::int64_t, float> item = pairs[i];
    const std::int32_t key = float_total_key(item.second);
    std::size_t j = i;
    while (j > 0 && float_total_key(pairs[j - 1].second) < key) {
      pairs[j] = pairs[j - 1];
      --j;
    }
    pairs[j] = item;
  }
}

}  // namespace quenzo
