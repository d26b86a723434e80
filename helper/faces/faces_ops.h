// The faces ops of the request server (people, faces_of, face_name,
// person_rename, person_forget, people_merge, faces_status, faces_enable,
// faces_wipe, face_example). route_faces_op answers nothing (std::nullopt)
// for any other op, so the dispatcher goes on; otherwise the op's outcome.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "base/error.h"
#include "helper/state/worker_state.h"

namespace quenzo {

std::optional<Result<nlohmann::json>> route_faces_op(WorkerState& state,
                                                     const nlohmann::json& request);

}  // namespace quenzo
