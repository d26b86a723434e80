/*
 * Clusters face vectors greedily in one pass: group_unnamed_faces takes the rows in the order
 * given, asks nearest_group for the best group so far, and either adds the row to that group's
 * running sum or opens a new group. A row is not moved again while the means keep shifting, so
 * another row order can give other groups.
 */
#include "faces/face_groups.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace quenzo {

std::pair<std::size_t, float> nearest_group(std::span<const FaceGroup> groups, std::span<const float> vec) {
  std::size_t best = 0;
  float best_likeness = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const FaceGroup& group = groups[g];
    const float count = static_cast<float>(group.members.size());
    float dot = 0;
    float norm = 0;
    const std::size_t n = std::min(group.sum.size(), vec.size());
    for (std::size_t i = 0; i < group.sum.size(); ++i) {
      const float m = group.sum[i] / count;
      norm += m * m;
      // The norm runs over the whole mean but the product stops at the shorter length, so missing
      // elements of vec count as zero.
      if (i < n) dot += m * vec[i];
    }
    const float likeness = dot / std::max(std::sqrt(norm), 1e-9f);
    // Total order, so a NaN cannot make the choice depend on group order;
    // on a tie the later group wins.
    if (g == 0 || std::strong_order(likeness, best_likeness) >= 0) {
      best = g;
      best_likeness = likeness;
    }
  }
  return {best, best_likeness};
}

std::vector<FaceGroup> group_unnamed_faces(std::span<const FaceRow> rows) {
  std::vector<FaceGroup> groups;
  for (const FaceRow& row : rows) {
    if (row.person || row.fixed) continue;
    if (!groups.empty()) {
      const auto [g, likeness] = nearest_group(groups, row.vec);
      // A NaN likeness fails this test, so the row starts a group.
      if (likeness >= kGroupLikeness) {
        FaceGroup& group = groups[g];
        for (std::size_t i = 0; i < std::min(group.sum.size(), row.vec.size()); ++i) group.sum[i] += row.vec[i];
        group.members.push_back(row);
        continue;
      }
    }
    groups.push_back({row.vec, {row}});
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const FaceGroup& a, const FaceGroup& b) { return a.members.size() > b.members.size(); });
  return groups;
}

}  // namespace quenzo
