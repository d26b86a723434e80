// The people op: the named people with their first faces, then the unnamed
// faces grouped by likeness, the 40 largest groups.
#include <set>

#include "faces/face_crop.h"
#include "faces/face_groups.h"
#include "faces/face_tables.h"
#include "helper/faces/op_bodies.h"

namespace quenzo {

namespace {

// Faces cropped per person or group; the "photos" count and the "group" ids still cover all of
// them.
constexpr std::size_t kFacesShown = 5;
constexpr std::size_t kGroupsShown = 40;

// Counts photos, not faces: rows from files 3, 3 and 8 give 2.
template <class Rows>
std::int64_t distinct_files(const Rows& rows) {
  std::set<std::int64_t> files;
  for (const FaceRow* row : rows) files.insert(row->file);
  return static_cast<std::int64_t>(files.size());
}

// Takes the first rows in the order given. No name goes with the crops, since a person's entry
// already carries it and a group has none.
nlohmann::json person_face_crops(Store& store, const std::vector<const FaceRow*>& rows) {
  nlohmann::json faces = nlohmann::json::array();
  for (std::size_t i = 0; i < rows.size() && i < kFacesShown; ++i)
    faces.push_back(face_crop(store, rows[i]->id, std::nullopt));
  return faces;
}

// "group" lists every member's id, not just the faces shown, in the form read_group_ids takes
// back, so naming or merging a group reaches all of it. The member pointers lead into groups,
// which must stay unchanged meanwhile.
nlohmann::json unnamed_groups(Store& store, const std::vector<FaceGroup>& groups) {
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t g = 0; g < groups.size() && g < kGroupsShown; ++g) {
    std::vector<const FaceRow*> members;
    nlohmann::json ids = nlohmann::json::array();
    for (const FaceRow& row : groups[g].members) {
      members.push_back(&row);
      ids.push_back(row.id);
    }
    nlohmann::json entry = nlohmann::json::object();
    entry["group"] = std::move(ids);
    entry["faces"] = person_face_crops(store, members);
    entry["photos"] = distinct_files(members);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Reads the face rows once and uses them for both halves of the reply. A person without faces is
// still listed, with 0 photos and no crops.
Result<nlohmann::json> people_reply(WorkerState& state) {
  Store& store = state.store();
  auto rows = read_face_rows(store);
  if (!rows) return rows.error();
  auto people = store.prepare("SELECT id, name FROM people ORDER BY name");
  if (!people) return people.error();

  nlohmann::json named = nlohmann::json::array();
  for (;;) {
    auto more = people->step();
    if (!more) return more.error();
    if (!*more) break;
    std::int64_t id = 0;
    std::string name;
    if (!people->read_row(id, name)) continue;
    // Points into rows, so rows must not be altered while the people are gone through.
    std::vector<const FaceRow*> theirs;
    for (const FaceRow& row : *rows)
      if (row.person == id) theirs.push_back(&row);
    nlohmann::json entry = nlohmann::json::object();
    entry["person"] = id;
    entry["name"] = std::move(name);
    entry["photos"] = distinct_files(theirs);
    entry["faces"] = person_face_crops(store, theirs);
    named.push_back(std::move(entry));
  }

  nlohmann::json reply = nlohmann::json::object();
  reply["named"] = std::move(named);
  reply["unnamed"] = unnamed_groups(store, group_unnamed_faces(*rows));
  return reply;
}

}  // namespace quenzo
