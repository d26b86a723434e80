#include "helper/serve/dispatcher.h"

#include <unistd.h>

#include <string>

#include "helper/faces/faces_ops.h"
#include "helper/kits/kit_ops.h"
#include "helper/ops/ops.h"
#include "helper/state/request_engines.h"

namespace quenzo {

namespace {

// The request's op when it is a string, else the empty text.
std::string op_name(const nlohmann::json& request) {
  if (!request.is_object()) return {};
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return {};
  return op->get<std::string>();
}

// The ops proper, in the order the header gives.
Result<nlohmann::json> route(WorkerState& state, const nlohmann::json& request) {
  free_idle_engine(state);
  std::string name = op_name(request);
  if (auto kit = kit_ops(request)) return std::move(*kit);
  if (auto faces = route_faces_op(state, request)) {
    // Whatever the answer, a faces op may have named, merged or wiped people.
    state.search->refresh_people();
    return std::move(*faces);
  }
  if (OpFunction op = find_own_op(name)) return op(state, request);
  return Error("unknown op: " + name);
}

}  // namespace

Result<nlohmann::json> handle_request(WorkerState& state, const nlohmann::json& request) {
  // A server started while the data home was read-only would refuse every
  // write for good: once a write has been refused and the file can be
  // written again, the request goes to a new connection.
  if (state.write_refused && ::access(state.db_path.c_str(), W_OK) == 0) {
    state.write_refused = false;
    (void)reopen_store(state);  // the old connection goes on when this fails
  }
  Result<nlohmann::json> outcome = route(state, request);
  if (!outcome && store_is_read_only(state)) state.write_refused = true;
  return outcome;
}

}  // namespace quenzo
