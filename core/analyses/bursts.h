// find_bursts: runs of photos taken one right after another that look nearly
// the same. Photos are image files, each by its first image row; neighbours
// in time join a run when at most gap seconds apart and their dot product is
// at least similarity. Reads the context's snapshots on the calling thread
// only; the only error is a failed index load, returned as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/search/context.h"

namespace quenzo {

// (row, modification time) of every photo, in index row order.
std::vector<std::pair<std::size_t, double>> burst_candidates(const SearchContext& ctx);

// Bursts (files.id oldest first, two or more each), largest first, equal
// sizes in time order; at most max_bursts.
Result<std::vector<std::vector<std::int64_t>>> find_bursts(SearchContext& ctx, double gap,
                                                           float similarity,
                                                           std::size_t max_bursts);

}  // namespace quenzo
