// handle_request: what the request server does with every request that
// parses: frees an idle engine, then offers the request to the kit ops, the
// faces ops (rebuilding the people map after any faces answer) and the own
// ops, in that order; a name none of them knows is "unknown op: <name>".
// A request refused as a write to a read-only database runs once more on a
// new connection when the database can be written now; otherwise the store
// is reopened before the first request that finds it writable.
// Main thread only, one request at a time.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "helper/state/worker_state.h"

namespace quenzo {

Result<nlohmann::json> handle_request(WorkerState& state, const nlohmann::json& request);

}  // namespace quenzo
