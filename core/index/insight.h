// Picture insights: the main colour tones, the side of the frame where the
// subject stands, and the sharpness, stored in a file's info under "tones",
// "focus" and "sharp". image_insights is pure and safe from any thread.
// looks_pass fills them in for stored pictures that lack a "sharp" key, on
// the caller's thread and Store (picture work on the default pool); it
// returns how many rows it rewrote, or the store's error.
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/picture.h"
#include "core/store/store.h"

namespace quenzo {

std::string_view tone_name(int bin);  // bins 0..11
std::vector<std::string> tone_colours(const Picture& picture);
std::optional<std::string> subject_side(const Picture& picture);
double laplacian_variance(const Picture& picture);
float gray_luma(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Sets tones, then sharp, then focus (only when a side is found) on info.
void image_insights(const Picture& picture, nlohmann::json& info);

struct LooksRow {
  std::int64_t id = 0;
  std::string path;
  std::string info;  // the stored text
};

// The new info text of one row: insights of the loaded picture, or a null
// "sharp" when it cannot be loaded.
std::pair<std::int64_t, std::string> looks_of_file(const LooksRow& row);

Result<std::int64_t> looks_pass(Store& store, const std::atomic<bool>& stop);

}  // namespace quenzo
