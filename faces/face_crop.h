// Face crops: the small square JPEG around one face that the people views
// show, made on first use in the cache folder and reused afterwards. The
// file name holds the face's number, its picture's files id and its box, so
// a face number given again to another face never shows the old crop. Files
// are written under a temporary name and renamed, so a reader never sees a
// half-written crop. Never fails: any problem gives `crop` null.
// Runs on the caller's Store thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/store/store.h"

namespace quenzo {

inline constexpr std::uint32_t kFaceCropSide = 192;  // longer side of a saved crop at most

// The crop file of a face: folder + "/{face}_{file}_{box}.jpg", the box as
// the 8 hexadecimal digits of each single-precision value x, y, w, h.
std::string face_crop_path(const std::string& crop_folder, std::int64_t face, std::int64_t file,
                           const std::array<double, 4>& box);

// {"crop": path or null, "face": face, "name": name or null}, with the crop
// folder under the cache folder ("faces").
nlohmann::json face_crop(Store& store, std::int64_t face, const std::optional<std::string>& name);
// The same with the crop folder given.
nlohmann::json face_crop_in(const std::string& crop_folder, Store& store, std::int64_t face,
                            const std::optional<std::string>& name);

}  // namespace quenzo
