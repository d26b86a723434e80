/*
 * Sorts the photos of the index by time, then walks them once and cuts the list into runs. Each
 * photo is compared only with the one just before it, in time and in looks, so a whole run can
 * span far more than the gap. Lone photos are dropped, and the cap comes after the size ordering
 * so that it keeps the largest runs.
 */
#include "core/analyses/bursts.h"

#include <algorithm>
#include <compare>
#include <unordered_set>

#include "core/search/scan.h"
#include "core/store/segments.h"

namespace quenzo {

std::vector<std::pair<std::size_t, double>> burst_candidates(const SearchContext& ctx) {
  const VectorIndex& index = ctx.vectors();
  std::vector<std::pair<std::size_t, double>> photos;
  std::unordered_set<std::int64_t> seen;
  for (std::size_t r = 0; r < index.rows(); ++r) {
    if (index.modalities[r] != static_cast<std::uint8_t>(Modality::image)) continue;
    // The file is marked before the slot and kind checks, so its first image row alone decides.
    if (!seen.insert(index.file_ids[r]).second) continue;
    const std::uint32_t slot = index.file_slots[r];
    if (slot == VectorIndex::kNoSlot) continue;
    const FileFacts facts = ctx.files().facts_at(slot);
    if (facts.kind == FileKind::image) photos.emplace_back(r, facts.mtime);
  }
  return photos;
}

Result<std::vector<std::vector<std::int64_t>>> find_bursts(SearchContext& ctx, double gap,
                                                           float similarity,
                                                           std::size_t max_bursts) {
  if (!ctx.loaded())
    if (Status s = ctx.load_vector_index(); !s) return s.error();
  std::vector<std::pair<std::size_t, double>> photos = burst_candidates(ctx);
  std::stable_sort(photos.begin(), photos.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second, b.second) < 0;
  });

  std::vector<std::vector<std::int64_t>> bursts;
  std::vector<std::int64_t> run;
  std::vector<float> previous;
  double previous_time = 0.0;
  for (const auto& [row, time] : photos) {
    std::vector<float> vec = ctx.row_vector(row);
    // With gap 2 and matching looks, times 0, 2, 4 and 7 give a run of three; 7 - 4 = 3 breaks it.
    const bool continues = !previous.empty() && time - previous_time <= gap &&
                           dot_f32(vec, previous) >= similarity;
    if (!continues) {
      if (run.size() >= 2) bursts.push_back(std::move(run));
      // A moved-from vector has unspecified contents until cleared.
      run.clear();
    }
    run.push_back(ctx.vectors().file_ids[row]);
    previous = std::move(vec);
    previous_time = time;
  }
  // No later photo closes the last run.
  if (run.size() >= 2) bursts.push_back(std::move(run));
  std::stable_sort(bursts.begin(), bursts.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (bursts.size() > max_bursts) bursts.resize(max_bursts);
  return bursts;
}

}  // namespace quenzo
