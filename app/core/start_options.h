// The two start options of quenzo, read from its arguments (program path
// first): the launch query is the argument after the first "--search",
// whatever it is (absent when "--search" is missing or last; an empty text
// counts); hidden is true when any argument is "--hidden". Exact,
// case-sensitive comparisons.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenzo {

struct StartOptions {
  std::optional<std::string> query;
  bool hidden = false;
};

StartOptions read_start_options(const std::vector<std::string>& args);

}  // namespace quenzo
