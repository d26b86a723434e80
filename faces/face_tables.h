// The face tables of the index database (people, faces, face_scans): their
// schema batch, the stored face vector, the one reader of face vectors, the
// reset of a picture whose file changed, and the people map search reads. Functions over a Store, so they
// run on the Store's thread; failures carry the database's message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/search/people.h"
#include "core/store/store.h"

namespace quenzo {

inline constexpr std::size_t kFaceVectorSize = 128;

// The four statements, run as one batch; every one is IF NOT EXISTS, so a
// second run changes nothing.
extern const char* const kFaceSchema;
Status ensure_face_schema(Store& store);

// A face vector as stored: each float as 4 bytes little-endian, in order.
std::vector<std::uint8_t> encode_face_vector(std::span<const float> values);
// The blob read 4 bytes at a time; 1 to 3 trailing bytes are ignored.
std::vector<float> decode_face_vector(std::span<const std::uint8_t> blob);

struct FaceRow {
  std::int64_t id = 0;
  std::int64_t file = 0;
  std::optional<std::int64_t> person;  // absent when NULL
  bool fixed = false;                  // named or unnamed by hand
  std::vector<float> vec;              // exactly 128 values
};

// Every faces row in row order; rows that fail to read or whose vector is not
// 128 values long are skipped. A failing statement is an error.
Result<std::vector<FaceRow>> read_face_rows(Store& store);

// Deletes the faces and the face_scans rows of these pictures, so that the
// next face scan looks at them again: the files table's ResetHook, for rows
// set back to pending because their files changed. Runs inside the caller's
// transaction when one is open; does nothing when the face tables were never
// made.
Status forget_face_scans(Store& store, const std::vector<std::int64_t>& files);

// The search context's PeopleLoader: every face assigned to a person, its
// file under that person's keys (add_person_keys). The store's error when
// the query fails, as it does where the face tables were never made.
Result<PeopleMap> people_with_files(Store& store);

}  // namespace quenzo
