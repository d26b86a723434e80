// Naming, renaming, forgetting and merging people. No transaction wraps an
// op: each statement is committed on its own, in order, so a failure midway
// leaves what ran before it done.
#include "base/clock.h"
#include "base/utf8.h"
#include "core/text/text.h"
#include "faces/likeness.h"
#include "helper/faces/op_bodies.h"
#include "helper/common/op_params.h"

namespace quenzo {

namespace {

// The first row's first column as an id, none when there is no row.
template <class... Args>
Result<std::optional<std::int64_t>> first_id(Store& store, const char* sql, const Args&... args) {
  // Keeps three outcomes apart: a store error, no row, and an id. Callers rely on this to tell a
  // name that is free from a lookup that failed.
  auto stmt = store.prepare(sql);
  if (!stmt) return stmt.error();
  if (Status bound = stmt->bind_all(args...); !bound) return bound.error();
  auto row = stmt->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::int64_t>();
  std::int64_t id = 0;
  if (Status read = stmt->read_row(id); !read) return read.error();
  return std::optional<std::int64_t>(id);
}

// Shared ending of face_name and people_merge. assign_people runs after their updates so that it
// works from the new state; if it fails, the caller gets the error although those updates are
// already stored.
Result<nlohmann::json> person_and_spread(Store& store, std::int64_t person) {
  auto spread = assign_people(store);
  if (!spread) return spread.error();
  return nlohmann::json{{"person", person}, {"spread", *spread}};
}

// "{label} {n}" for the first n from 1 that no person is called.
std::string free_label(Store& store, const std::string& label) {
  // With "Person 1" and "Person 2" taken, the label "Person" gives "Person 3"; a gap left by a
  // deleted person is filled first.
  for (std::int64_t n = 1;; ++n) {
    const std::string candidate = label + " " + std::to_string(n);
    auto taken = first_id(store, "SELECT 1 FROM people WHERE name = ?", candidate);
    // A failed lookup also ends the search, since a store that keeps failing would otherwise hold
    // the loop forever.
    if (!taken || !taken->has_value()) return candidate;
  }
}

// Returns a reference into the request, or to one shared null when the member is absent, so
// callers can look inside "from" and "into" without testing for them. The result must not outlive
// the request.
const nlohmann::json& member_or_null(const nlohmann::json& request, const char* name) {
  static const nlohmann::json null;
  if (!request.is_object()) return null;
  auto it = request.find(name);
  return it == request.end() ? null : *it;
}

}  // namespace

// Gives one face a name chosen by the user, takes the faces of its group along, then lets
// assign_people spread the name. fixed = 1 marks the face as decided by hand, which the group
// update respects.
Result<nlohmann::json> face_name(WorkerState& state, const nlohmann::json& request) {
  Store& store = state.store();
  const auto face = param_integer(request, "face");
  if (!face) return Error("which face?");
  const std::string name = std::string(trim_white_space(param_text(request, "name")));
  // An empty name means the face belongs to nobody. It is still marked fixed, so a later group
  // naming leaves it alone, and nothing is spread.
  if (name.empty()) {
    if (Status s = store.run("UPDATE faces SET person = NULL, fixed = 1 WHERE id = ?", *face); !s) return s.error();
    return nlohmann::json{{"spread", 0}};
  }
  if (Status s = store.run("INSERT OR IGNORE INTO people(name, created) VALUES(?, ?)", name, unix_now()); !s)
    return s.error();
  // The insert is ignored when the name exists, and last_insert_rowid would then not name that
  // person, so the id is looked up by name in both cases.
  auto person = first_id(store, "SELECT id FROM people WHERE name = ?", name);
  if (!person) return person.error();
  if (!person->has_value()) return Error("the person wasn't saved");
  const std::int64_t id = **person;
  if (Status s = store.run("UPDATE faces SET person = ?, fixed = 1 WHERE id = ?", id, *face); !s) return s.error();
  // Only faces with fixed = 0 follow: a group member already named by hand keeps its person.
  // Members stay unfixed themselves.
  for (std::int64_t member : read_group_ids(request))
    if (Status s = store.run("UPDATE faces SET person = ? WHERE id = ? AND fixed = 0", id, member); !s)
      return s.error();
  return person_and_spread(store, id);
}

// Renaming to a name another person holds merges the two: if person 7 has the name asked for
// person 4, the faces of 4 move to 7 and row 4 is deleted, so the id sent by the caller is gone.
Result<nlohmann::json> person_rename(WorkerState& state, const nlohmann::json& request) {
  Store& store = state.store();
  const auto person = param_integer(request, "person");
  if (!person) return Error("which person?");
  const std::string name = std::string(trim_white_space(param_text(request, "name")));
  if (name.empty()) return Error("a person needs a name");
  // The id != ? part keeps a person from being found as its own double, which would end in
  // deleting it.
  auto other = first_id(store, "SELECT id FROM people WHERE name = ? AND id != ?", name, *person);
  if (other && other->has_value()) {
    if (Status s = store.run("UPDATE faces SET person = ? WHERE person = ?", **other, *person); !s) return s.error();
    if (Status s = store.run("DELETE FROM people WHERE id = ?", *person); !s) return s.error();
  } else if (Status s = store.run("UPDATE people SET name = ? WHERE id = ?", name, *person); !s) {
    return s.error();
  }
  return nlohmann::json::object();
}

Result<nlohmann::json> person_forget(WorkerState& state, const nlohmann::json& request) {
  Store& store = state.store();
  const auto person = param_integer(request, "person");
  if (!person) return Error("which person?");
  // Faces are released before the person is deleted, so a failure between the two leaves a person
  // without faces, not faces pointing at a missing person. fixed = 0 opens them to group naming
  // again.
  if (Status s = store.run("UPDATE faces SET person = NULL, fixed = 0 WHERE person = ?", *person); !s)
    return s.error();
  if (Status s = store.run("DELETE FROM people WHERE id = ?", *person); !s) return s.error();
  return nlohmann::json::object();
}

// Either side may be a person or a group of faces. "into" is settled first, creating a person when
// it names none, because the faces of "from" need an id to move to. Unlike face_name, the moves
// here also take fixed faces, and leave their fixed value as it was.
Result<nlohmann::json> people_merge(WorkerState& state, const nlohmann::json& request) {
  Store& store = state.store();
  const nlohmann::json& from = member_or_null(request, "from");
  const nlohmann::json& into = member_or_null(request, "into");

  std::int64_t target = 0;
  if (const auto person = param_integer(into, "person")) {
    target = *person;
  } else {
    const nlohmann::json& label = member_or_null(request, "label");
    const std::string name = free_label(store, label.is_string() ? label.get<std::string>() : "Person");
    if (Status s = store.run("INSERT INTO people(name, created) VALUES(?, ?)", name, unix_now()); !s)
      return s.error();
    target = store.last_insert_rowid();
    for (std::int64_t member : read_group_ids(into))
      if (Status s = store.run("UPDATE faces SET person = ? WHERE id = ?", target, member); !s) return s.error();
  }

  if (const auto source = param_integer(from, "person")) {
    // Merging a person into itself must do nothing: the delete below would remove the target.
    if (*source != target) {
      if (Status s = store.run("UPDATE faces SET person = ? WHERE person = ?", target, *source); !s)
        return s.error();
      if (Status s = store.run("DELETE FROM people WHERE id = ?", *source); !s) return s.error();
    }
  } else {
    for (std::int64_t member : read_group_ids(from))
      if (Status s = store.run("UPDATE faces SET person = ? WHERE id = ?", target, member); !s) return s.error();
  }
  return person_and_spread(store, target);
}

}  // namespace quenzo
