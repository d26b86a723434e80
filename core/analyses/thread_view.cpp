/*
 * Builds a chain of files greedily: every step scores all candidates against the current walk
 * state, takes the best and updates that state before the next search. Candidate numbers index the
 * vectors, kinds and visited marks alike and lead back to files through the row list. The pool
 * only reads the walk while scoring; the calling thread changes it between searches.
 */
#include "core/analyses/thread_view.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/analyses/vectors.h"
#include "core/search/scan.h"

namespace quenzo {
namespace {

// The fixed values the thread's design gives: the dot product that makes a
// near-copy of the chain, the bonus of a kind not seen yet, and the least
// blended similarity that still goes on.
constexpr float kNearCopy = 0.8f;
constexpr float kKindBonus = 0.05f;
constexpr float kLeastNearness = 0.08f;
// Ours: the candidates one task scores; the best is the same for any size.
constexpr std::size_t kCandidateBlock = 512;

// Compares with the whole chain, not just its end, so the walk cannot return to a copy of an
// earlier file.
bool near_copy_of_chain(const ThreadWalk& walk, std::size_t c) {
  for (std::size_t m : walk.chain)
    if (dot_f32(walk.work[m], walk.work[c]) >= kNearCopy) return true;
  return false;
}

}  // namespace

std::pair<float, float> thread_step_score(const ThreadWalk& walk, std::size_t c) {
  // Dot products of 0.6 with the current file and 0.2 with the start blend to 0.4; an unseen kind
  // scores 0.45. On the first step both are the same file.
  const float g = 0.5f * dot_f32(walk.work[walk.current], walk.work[c]) +
                  0.5f * dot_f32(walk.work[walk.start], walk.work[c]);
  const bool new_kind = !walk.kinds_seen[static_cast<std::size_t>(walk.kinds[c])];
  return {g, new_kind ? g + kKindBonus : g};
}

std::optional<std::pair<std::size_t, float>> thread_best_next(Pool& pool,
                                                              const ThreadWalk& walk) {
  // Left-out candidates score NaN, which never wins.
  std::optional<std::pair<float, std::size_t>> best = parallel_argmax(
      pool, walk.work.size(),
      [&](std::size_t c) {
        if (walk.visited[c] || near_copy_of_chain(walk, c))
          return std::numeric_limits<float>::quiet_NaN();
        return thread_step_score(walk, c).second;
      },
      kCandidateBlock);
  if (!best) return std::nullopt;
  // The search ranks by the score with bonus, so the plain similarity is computed again for the
  // caller.
  return std::pair{best->second, thread_step_score(walk, best->second).first};
}

Result<std::vector<ThreadStep>> follow_thread(SearchContext& ctx, std::int64_t file,
                                              std::size_t steps) {
  if (!ctx.loaded())
    if (Status s = ctx.load_vector_index(); !s) return s.error();
  const VectorIndex& index = ctx.vectors();
  const std::vector<std::size_t> rows =
      first_rows_per_file(index, kThreadCandidates, [&](std::size_t r) {
        // A slot is required because the kinds are read through it below.
        return index.counted[r] && index.file_slots[r] != VectorIndex::kNoSlot;
      });
  std::vector<ThreadStep> out;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < rows.size() && !start; ++i)
    if (index.file_ids[rows[i]] == file) start = i;
  // A file that is not among the candidates gives an empty thread, not an error.
  if (!start) return out;

  ThreadWalk walk;
  walk.work = working_vectors(ctx, rows);
  for (std::size_t r : rows) walk.kinds.push_back(ctx.files().facts_at(index.file_slots[r]).kind);
  walk.visited.assign(rows.size(), 0);
  // Indexed by kind code, so every code must be below 6.
  walk.kinds_seen.assign(6, 0);
  walk.start = walk.current = *start;
  walk.chain.push_back(*start);
  walk.visited[*start] = 1;
  walk.kinds_seen[static_cast<std::size_t>(walk.kinds[*start])] = 1;
  out.push_back({file, 1.0f});

  for (std::size_t step = 0; step < steps; ++step) {
    std::optional<std::pair<std::size_t, float>> next = thread_best_next(ctx.pool(), walk);
    // The bonus does not count here: a new kind at 0.06 ends the walk despite scoring 0.11.
    if (!next || next->second < kLeastNearness) break;
    const std::size_t c = next->first;
    out.push_back({index.file_ids[rows[c]], next->second});
    walk.chain.push_back(c);
    walk.visited[c] = 1;
    walk.kinds_seen[static_cast<std::size_t>(walk.kinds[c])] = 1;
    walk.current = c;
  }
  return out;
}

}  // namespace quenzo
