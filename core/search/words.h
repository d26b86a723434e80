// Splitting folded text into words for search: maximal runs of letters and
// digits (Unicode Alphabetic or Numeric), every other character separating.
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenzo {

std::vector<std::string> alphanumeric_words(std::string_view text);

}  // namespace quenzo
