// The fixed album categories with their labels, and how an album's
// categories are scored against the mean of every picture. Pure functions
// of their inputs; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

namespace quenzo {

inline constexpr std::size_t kAlbumCategories = 37;

// The scene a category's prompt describes ("a photo of " is put before it).
std::string_view album_description(std::size_t index);
// {"en": English label, "vi": Vietnamese label}; index below kAlbumCategories.
nlohmann::json album_label(std::size_t index);

// (category vector . album vector) - (category vector . overall mean), each
// dot product in 32-bit reals over the shorter length.
float category_score(std::span<const float> category, std::span<const float> album,
                     std::span<const float> mean);

// Category indexes by score, highest first in a total order on reals (a NaN
// above every number), equal scores in table order.
std::vector<std::size_t> categories_by_score(std::span<const float> scores);

}  // namespace quenzo
