/*
 * Keeps the face tables and converts vectors to and from their stored bytes. decode_face_vector
 * undoes encode_face_vector bit for bit, and read_face_rows uses it to rebuild each row's vector.
 * The faces and face_scans rows of a picture belong together: forget_face_scans removes both,
 * which makes the picture count as unscanned again. The tables of ensure_face_schema must exist
 * before read_face_rows or people_with_files is called; forget_face_scans checks for the two it
 * needs.
 */
#include "faces/face_tables.h"

#include <bit>
#include <cstring>

namespace quenzo {

// SQLite carries out the ON DELETE actions only while foreign key enforcement is on for the
// connection. IF NOT EXISTS lets this run repeatedly, but it also leaves an existing table's
// columns as they are.
const char* const kFaceSchema = R"sql(
CREATE TABLE IF NOT EXISTS people(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS faces(
    id INTEGER PRIMARY KEY,
    file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    x REAL NOT NULL, y REAL NOT NULL, w REAL NOT NULL, h REAL NOT NULL,
    score REAL NOT NULL,
    vec BLOB NOT NULL,
    person INTEGER REFERENCES people(id) ON DELETE SET NULL,
    -- 1: someone gave this face its name by hand (or took it away): it isn't renamed by likeness.
    fixed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS faces_file ON faces(file);
CREATE TABLE IF NOT EXISTS face_scans(file INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE);
)sql";

Status ensure_face_schema(Store& store) { return store.exec(kFaceSchema); }

std::vector<std::uint8_t> encode_face_vector(std::span<const float> values) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 4);
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    // Lowest byte first whatever the machine's own order: 1.0f is 0x3F800000 and is stored as 00
    // 00 80 3F.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

std::vector<float> decode_face_vector(std::span<const std::uint8_t> blob) {
  std::vector<float> out;
  out.reserve(blob.size() / 4);
  // One to three bytes left over at the end are ignored.
  for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[i + static_cast<std::size_t>(b)]) << (8 * b);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

Result<std::vector<FaceRow>> read_face_rows(Store& store) {
  auto stmt = store.prepare("SELECT id, file, person, fixed, vec FROM faces");
  if (!stmt) return stmt.error();
  std::vector<FaceRow> rows;
  // A row that cannot be read, or whose vector is not a face's, is passed over.
  Status listed = stmt->each_row([&]() -> Status {
    FaceRow row;
    std::span<const std::uint8_t> blob;
    if (!stmt->read_row(row.id, row.file, row.person, row.fixed, blob)) return {};
    row.vec = decode_face_vector(blob);
    if (row.vec.size() == kFaceVectorSize) rows.push_back(std::move(row));
    return {};
  });
  if (!listed) return listed.error();
  return rows;
}

Status forget_face_scans(Store& store, const std::vector<std::int64_t>& files) {
  auto count = store.scalar_int64(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('faces', 'face_scans')");
  if (!count) return count.error();
  // Until both tables exist there is no scan to forget, and preparing the two deletes would fail.
  if (*count < 2) return {};
  // Prepared once for the whole list: a walk may reset a great many pictures.
  auto faces = store.prepare("DELETE FROM faces WHERE file = ?");
  if (!faces) return faces.error();
  auto scans = store.prepare("DELETE FROM face_scans WHERE file = ?");
  if (!scans) return scans.error();
  for (std::int64_t file : files) {
    if (Status done = faces->execute(file); !done) return done;
    if (Status done = scans->execute(file); !done) return done;
  }
  return {};
}

Result<PeopleMap> people_with_files(Store& store) {
  // One row per named face, so a person with two faces in a picture gives the same name and file
  // twice.
  auto st = store.prepare("SELECT people.name, faces.file FROM faces JOIN people ON people.id = faces.person");
  if (!st) return st.error();
  PeopleMap map;
  Status listed = st->each_row([&]() -> Status {
    std::string name;
    std::int64_t file = 0;
    if (Status read = st->read_row(name, file); !read) return read;
    add_person_keys(map, name, file);
    return {};
  });
  if (!listed) return listed.error();
  return map;
}

}  // namespace quenzo
