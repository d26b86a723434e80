/*
 * Recognises the faces ops among requests and runs them. route_faces_op compares the request's
 * "op" with kFacesOps and hands a match to faces_ops, which puts the face schema in place and then
 * picks the op's body by name. read_group_ids is the shared reader for lists of face ids in a
 * request.
 */
#include "helper/faces/faces_ops.h"

#include <array>

#include "base/clock.h"
#include "core/settings/paths.h"
#include "faces/face_tables.h"
#include "helper/faces/op_bodies.h"

namespace quenzo {

namespace {

// A name must stand both here and in the chain of faces_ops: missing here, route_faces_op passes
// it by; missing there, it ends as "unknown op".
constexpr std::array<std::string_view, 10> kFacesOps = {
    "people",        "faces_of",      "face_name",    "person_rename", "person_forget",
    "people_merge",  "faces_status",  "faces_enable", "faces_wipe",    "face_example"};

}  // namespace

std::vector<std::int64_t> read_group_ids(const nlohmann::json& object) {
  std::vector<std::int64_t> ids;
  if (!object.is_object()) return ids;
  auto group = object.find("group");
  if (group == object.end() || !group->is_array()) return ids;
  for (const nlohmann::json& v : *group) {
    // Tested first because is_number_integer is also true for unsigned values:
    // 9223372036854775808, one past INT64_MAX, would otherwise reach the signed read below and
    // wrap to a negative id.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) ids.push_back(static_cast<std::int64_t>(u));
    } else if (v.is_number_integer()) {
      ids.push_back(v.get<std::int64_t>());
    }
  }
  return ids;
}

Result<nlohmann::json> faces_ops(WorkerState& state, std::string_view op, const nlohmann::json& request) {
  // The bodies query the face tables straight away, so a schema failure ends every op here,
  // whatever its name.
  if (Status schema = ensure_face_schema(state.store()); !schema) return schema.error();
  if (op == "people") return people_reply(state);
  if (op == "faces_of") return faces_of(state, request);
  if (op == "face_name") return face_name(state, request);
  if (op == "person_rename") return person_rename(state, request);
  if (op == "person_forget") return person_forget(state, request);
  if (op == "people_merge") return people_merge(state, request);
  if (op == "faces_status") return faces_status_with(state, models_dir(), kFaceModelFiles);
  if (op == "faces_enable") return faces_enable_with({hub_address(), models_dir()});
  if (op == "faces_wipe") return faces_wipe_in(state, join_path(cache_dir(), "faces"));
  if (op == "face_example") return face_example(state, request);
  return Error("unknown op: " + std::string(op));
}

std::optional<Result<nlohmann::json>> route_faces_op(WorkerState& state, const nlohmann::json& request) {
  if (!request.is_object()) return std::nullopt;
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return std::nullopt;
  const std::string& name = op->get_ref<const std::string&>();
  for (std::string_view known : kFacesOps)
    if (name == known) return faces_ops(state, name, request);
  return std::nullopt;
}

}  // namespace quenzo
