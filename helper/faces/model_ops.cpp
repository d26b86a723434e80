// faces_status, faces_enable and faces_wipe: the face feature as a whole.
#include <filesystem>
#include <system_error>

#include "helper/faces/op_bodies.h"

namespace quenzo {

nlohmann::json faces_status_with(WorkerState& state, const std::string& models_folder,
                                 std::span<const FaceModelFile> files) {
  Store& store = state.store();
  bool models = true;
  for (const FaceModelFile& f : files) models = models && face_model_file_present(models_folder, f);
  nlohmann::json reply = nlohmann::json::object();
  reply["models"] = models;
  // A count that cannot be read shows as 0: the status is only a report.
  auto count = [&](const char* sql) -> std::int64_t {
    Result<std::int64_t> n = store.scalar_int64(sql);
    return n ? *n : 0;
  };
  reply["faces"] = count("SELECT COUNT(*) FROM faces");
  reply["people"] = count("SELECT COUNT(*) FROM people");
  reply["scanned"] = count("SELECT COUNT(*) FROM face_scans");
  reply["photos"] = count("SELECT COUNT(*) FROM files WHERE kind = 'image'");
  return reply;
}

Result<nlohmann::json> faces_enable_with(const FaceDownload& download) {
  if (Status fetched = fetch_face_models(download); !fetched) return fetched.error();
  return nlohmann::json{{"models", true}};
}

Result<nlohmann::json> faces_wipe_in(WorkerState& state, const std::string& crop_folder) {
  if (Status s = state.store().exec("DELETE FROM faces; DELETE FROM people; DELETE FROM face_scans;"); !s)
    return s.error();
  std::error_code ec;
  std::filesystem::remove_all(crop_folder, ec);  // a missing folder or a busy file is no failure
  return nlohmann::json::object();
}

}  // namespace quenzo
