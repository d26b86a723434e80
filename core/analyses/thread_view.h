// follow_thread: from one file, walks step by step to the next related file,
// staying near both the file just reached and the start, skipping near-copies
// of the chain and preferring kinds not visited yet. Candidates are one row
// per file (its first counted row), up to 8000, with centred unit vectors.
//
// Runs on the thread that owns the context; each step's search is split over
// its pool with ties to the earlier candidate, so the result equals a
// sequential scan. The only error is a failed index load, as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_kind.h"
#include "core/search/context.h"

namespace quenzo {

inline constexpr std::size_t kThreadCandidates = 8000;

struct ThreadStep {
  std::int64_t file = 0;
  float nearness = 0.0f;  // 1.0 for the start, else the blended similarity
};

// The candidates and the state of one walk.
struct ThreadWalk {
  std::vector<std::vector<float>> work;  // working vectors, candidate order
  std::vector<FileKind> kinds;
  std::vector<std::size_t> chain;        // candidate numbers, start first
  std::vector<std::uint8_t> visited;     // per candidate
  std::vector<std::uint8_t> kinds_seen;  // per FileKind code
  std::size_t start = 0;
  std::size_t current = 0;
};

// (blended similarity, score) of candidate c against the walk state.
std::pair<float, float> thread_step_score(const ThreadWalk& walk, std::size_t c);

// The best next candidate and its blended similarity, or nothing.
std::optional<std::pair<std::size_t, float>> thread_best_next(Pool& pool, const ThreadWalk& walk);

Result<std::vector<ThreadStep>> follow_thread(SearchContext& ctx, std::int64_t file,
                                              std::size_t steps);

}  // namespace quenzo
