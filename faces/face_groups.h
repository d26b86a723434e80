// Grouping of the faces nobody has named, for the people view: each free
// face joins the group whose mean it is most like (at least kGroupLikeness)
// or starts a new one; groups come out largest first, equal sizes in the
// order they were started. Pure functions over FaceRows, any thread.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "faces/face_tables.h"

namespace quenzo {

inline constexpr float kGroupLikeness = 0.45f;

struct FaceGroup {
  std::vector<float> sum;        // element-wise sum of the member vectors
  std::vector<FaceRow> members;  // in the order they joined, never empty
};

// The index of the group whose mean (sum over the member count) is most like
// `vec`, and that likeness: dot(mean, vec) / max(|mean|, 1e-9). Equal
// likeness goes to the later group. `groups` must not be empty.
std::pair<std::size_t, float> nearest_group(std::span<const FaceGroup> groups, std::span<const float> vec);

// The rows with no person and not fixed, grouped, sorted by size (stable).
std::vector<FaceGroup> group_unnamed_faces(std::span<const FaceRow> rows);

}  // namespace quenzo
