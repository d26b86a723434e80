#include "helper/serve/dispatcher.h"

#include <sqlite3.h>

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

// The op failed because its connection could not write: the connection
// itself is read-only, or its write-ahead files are (SQLite then says so
// only in the message).
bool refused_as_read_only(WorkerState& state, const Result<nlohmann::json>& outcome) {
  if (outcome) return false;
  if (store_is_read_only(state)) return true;
  return outcome.error().text().find(sqlite3_errstr(SQLITE_READONLY)) != std::string::npos;
}

}  // namespace

Result<nlohmann::json> handle_request(WorkerState& state, const nlohmann::json& request) {
  // A server started while the data home was read-only would refuse every
  // write for good: once a write has been refused and the database can be
  // written again, the request goes to a new connection.
  if (!state.search || (state.write_refused && database_writable(state.db_path))) {
    state.write_refused = false;
    if (Status reopened = reopen_store(state); !reopened && !state.search) {
      return Error("can't open the index again").because(reopened.error());
    }
  }
  // The vectors file cut under the op's reads (or a disk error) read as
  // zeros, and the file is no longer trusted: the op runs once more, on the
  // vectors read from the rows. Only an op that read the vectors can fault.
  const bool faulted_before = state.search && state.search->vectors_faulted();
  Result<nlohmann::json> outcome = route(state, request);
  if (!faulted_before && state.search && state.search->vectors_faulted())
    outcome = route(state, request);
  if (!refused_as_read_only(state, outcome)) return outcome;
  // What a read-only connection refused wrote nothing, so once the database
  // is writable the request runs once more on a new connection.
  if (database_writable(state.db_path) && reopen_store(state)) outcome = route(state, request);
  if (!state.search || refused_as_read_only(state, outcome)) state.write_refused = true;
  return outcome;
}

}  // namespace quenzo
