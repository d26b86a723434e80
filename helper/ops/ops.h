// The request server's own ops, one function each: the request object in,
// the op's result or its error out. Each reads its parameters with the rules
// of op_params.h; the ops that work on current vectors begin with
// refresh_if_changed. find_own_op looks a name up byte for byte.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"
#include "helper/state/worker_state.h"

namespace quenzo {

using OpResult = Result<nlohmann::json>;
using OpFunction = OpResult (*)(WorkerState& state, const nlohmann::json& request);

// Browsing and housekeeping.
OpResult op_map(WorkerState& state, const nlohmann::json& request);
OpResult op_text(WorkerState& state, const nlohmann::json& request);
OpResult op_thread(WorkerState& state, const nlohmann::json& request);
OpResult op_moments(WorkerState& state, const nlohmann::json& request);
OpResult op_duplicates(WorkerState& state, const nlohmann::json& request);
OpResult op_counts(WorkerState& state, const nlohmann::json& request);
OpResult op_ping(WorkerState& state, const nlohmann::json& request);
OpResult op_config(WorkerState& state, const nlohmann::json& request);
OpResult op_reload(WorkerState& state, const nlohmann::json& request);
// Page and frame pictures.
OpResult op_page(WorkerState& state, const nlohmann::json& request);
OpResult op_frame(WorkerState& state, const nlohmann::json& request);
// Collections.
OpResult op_collections(WorkerState& state, const nlohmann::json& request);
OpResult op_collection_add(WorkerState& state, const nlohmann::json& request);
OpResult op_collection_seen(WorkerState& state, const nlohmann::json& request);
OpResult op_collection_remove(WorkerState& state, const nlohmann::json& request);
// Tidy and albums.
OpResult op_tidy(WorkerState& state, const nlohmann::json& request);
OpResult op_albums(WorkerState& state, const nlohmann::json& request);
// Searching.
OpResult op_search(WorkerState& state, const nlohmann::json& request);
OpResult op_similar(WorkerState& state, const nlohmann::json& request);
OpResult op_example(WorkerState& state, const nlohmann::json& request);
// Written answers.
OpResult op_ask_files(WorkerState& state, const nlohmann::json& request);

// The op of that exact name, or null.
OpFunction find_own_op(std::string_view name);

}  // namespace quenzo
