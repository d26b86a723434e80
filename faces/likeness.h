// Likeness assignment: every free face (no person, not fixed by hand) whose
// best match among the faces that have a person is at least kLikeness gets
// that person. The references are taken once, before anything changes.
// Runs on the caller's Store thread; each update stands on its own (no
// transaction), and a store error ends the call with that error.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "core/store/store.h"

namespace quenzo {

inline constexpr float kLikeness = 0.42f;

// The dot product over the shorter of the two lengths, in single precision.
float face_dot(std::span<const float> a, std::span<const float> b);

// The number of updates made.
Result<std::int64_t> assign_people(Store& store);

}  // namespace quenzo
