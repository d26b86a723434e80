#include "faces/likeness.h"

#include <algorithm>
#include <vector>

#include "faces/face_tables.h"

namespace quenzo {

float face_dot(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

Result<std::int64_t> assign_people(Store& store) {
  auto rows = read_face_rows(store);
  if (!rows) return rows.error();
  std::vector<const FaceRow*> references;
  for (const FaceRow& row : *rows)
    if (row.person) references.push_back(&row);
  if (references.empty()) return std::int64_t{0};

  // Only a face that is still free takes a person: one named, unnamed or
  // merged by hand since the rows were read keeps what the user chose.
  auto update = store.prepare("UPDATE faces SET person = ? WHERE id = ? AND fixed = 0 AND person IS NULL");
  if (!update) return update.error();
  std::int64_t count = 0;
  for (const FaceRow& row : *rows) {
    if (row.person || row.fixed) continue;
    const FaceRow* best = nullptr;
    float best_dot = 0;
    for (const FaceRow* ref : references) {
      const float d = face_dot(row.vec, ref->vec);
      // On equal likeness the later reference wins.
      if (!best || d >= best_dot) {
        best = ref;
        best_dot = d;
      }
    }
    if (!(best_dot >= kLikeness)) continue;
    if (Status s = update->execute(*best->person, row.id); !s) return s.error();
    ++count;
  }
  return count;
}

}  // namespace quenzo
