// sort_scored_desc: orders (id, score) pairs by score, highest first, by the
// total order of 32-bit reals (-0 below +0, NaNs at the ends by sign); an
// insertion sort, so equal scores keep their incoming order. For short lists
// (the map sorts at most 20 this way). Pure functions.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quenzo {

// A key whose signed integer order is the total order of the float.
std::int32_t float_total_key(float value);

void sort_scored_desc(std::vector<std::pair<std::int64_t, float>>& pairs);

}  // namespace quenzo
