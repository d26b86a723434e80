// The ten faces ops one by one, as faces_ops runs them once the face schema
// is in place, and the pieces they share. Every op uses the state's Store on
// the request server's thread, commits each statement on its own, and
// returns the store's errors unchanged besides its own short texts. The
// *_with forms take the model list and folders, so tests can use small
// model files of their own; the ops pass the real ones.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/store/store.h"
#include "faces/face_download.h"
#include "faces/face_models.h"
#include "helper/state/worker_state.h"

namespace quenzo {

// Schema first, then the op; "unknown op: {}" for any other name.
Result<nlohmann::json> faces_ops(WorkerState& state, std::string_view op, const nlohmann::json& request);

// The `group` member of an object, when it is an array: its elements that
// are integers in the signed 64-bit range, in order.
std::vector<std::int64_t> read_group_ids(const nlohmann::json& object);

// people (people.cpp)
Result<nlohmann::json> people_reply(WorkerState& state);

// face_name, person_rename, person_forget, people_merge (naming.cpp)
Result<nlohmann::json> face_name(WorkerState& state, const nlohmann::json& request);
Result<nlohmann::json> person_rename(WorkerState& state, const nlohmann::json& request);
Result<nlohmann::json> person_forget(WorkerState& state, const nlohmann::json& request);
Result<nlohmann::json> people_merge(WorkerState& state, const nlohmann::json& request);

// faces_status, faces_enable, faces_wipe (model_ops.cpp)
nlohmann::json faces_status_with(WorkerState& state, const std::string& models_folder,
                                 std::span<const FaceModelFile> files);
Result<nlohmann::json> faces_enable_with(const FaceDownload& download);
Result<nlohmann::json> faces_wipe_in(WorkerState& state, const std::string& crop_folder);

// faces_of, face_example (lookup.cpp)
Result<nlohmann::json> faces_of(WorkerState& state, const nlohmann::json& request);
Result<nlohmann::json> face_example(WorkerState& state, const nlohmann::json& request);
Result<nlohmann::json> face_example_in(WorkerState& state, const nlohmann::json& request,
                                       const std::string& models_folder);

}  // namespace quenzo
