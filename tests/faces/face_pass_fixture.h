// Shared helpers of the face pass and people tests: an index database with
// the face schema, picture files with coloured squares as files rows, and
// face rows with chosen vectors.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "faces/face_tables.h"
#include "tests/core/store/store_fixture.h"
#include "tests/faces/face_fixture.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {

// A unit vector of 128 values: `along` of axis a and the rest on axis b, so
// that its dot product with the unit vector of axis a is exactly `along`.
inline std::vector<float> mixed_vector(std::size_t a, std::size_t b, float along) {
  std::vector<float> v(kFaceVectorSize, 0.0f);
  v[a] = along;
  v[b] = std::sqrt(1.0f - along * along);
  return v;
}
inline std::vector<float> axis_vector(std::size_t a) { return mixed_vector(a, (a + 1) % kFaceVectorSize, 1.0f); }

class FaceStore {
 public:
  FaceStore() { EXPECT_TRUE(ensure_face_schema(store)); }

  // A files row of the kind and state, and its id.
  std::int64_t add_file(const std::string& path, const std::string& kind = "image",
                        const std::string& state = "pending") {
    auto st = store.prepare("INSERT INTO files(path, root, kind, size, mtime, state) VALUES(?, '/', ?, 1, 0, ?)");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->execute(path, kind, state));
    return store.last_insert_rowid();
  }
  // A PNG of the picture under `name`, as a files row.
  std::int64_t add_picture(const std::string& name, const Picture& p, const std::string& kind = "image",
                           const std::string& state = "pending") {
    const std::string path = dir.file(name);
    write_png(path, make_image(p.width, p.height, 3, 8, [&](std::size_t x, std::size_t y, std::uint16_t* px) {
                for (std::size_t c = 0; c < 3; ++c) px[c] = p.rgb[(y * p.width + x) * 3 + c];
              }));
    return add_file(path, kind, state);
  }
  std::int64_t add_person(const std::string& name) {
    auto st = store.prepare("INSERT INTO people(name, created) VALUES(?, 0)");
    EXPECT_TRUE(st && st->execute(name));
    return store.last_insert_rowid();
  }
  // A face row of the file with the vector, person and fixed flag; its id.
  std::int64_t add_face(std::int64_t file, const std::vector<float>& vec, std::optional<std::int64_t> person = {},
                        bool fixed = false, float w = 0.1f) {
    auto st = store.prepare(
        "INSERT INTO faces(file, x, y, w, h, score, vec, person, fixed) VALUES(?, 0.1, 0.1, ?, ?, 0.9, ?, ?, ?)");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->execute(file, w, w, encode_face_vector(vec), person, fixed ? 1 : 0));
    return store.last_insert_rowid();
  }
  std::int64_t count(const std::string& sql) { return sql_int(store, sql); }
  // person of a face, -1 when NULL.
  std::int64_t person_of(std::int64_t face) {
    return count("SELECT IFNULL(person, -1) FROM faces WHERE id = " + std::to_string(face));
  }

  TempDir dir;
  Store store = must_open(dir.file("index.db"));
};

// A 96 x 96 grey picture with one 32-pixel square of the colour in the
// middle cell of the tiny detector (one face), or none.
inline Picture one_face(Rgb colour) { return squares_picture(96, 96, {{32, 32, 32, colour}}); }
inline Picture no_face() { return squares_picture(96, 96, {}); }

}  // namespace quenzo::testing
