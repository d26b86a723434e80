// What a second start of quenzo asks of the running one, from its arguments
// (program path first), compared whole and case-sensitively: "--toggle"
// anywhere toggles the panel; else "--settings" anywhere opens the main
// window on the settings view; else the main window opens with the argument
// after the first "--search" as its query (whatever it is, also empty or
// starting with "--"), or with no query.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenzo {

struct SecondStart {
  bool toggle = false;
  std::optional<std::string> view;
  std::optional<std::string> query;
  bool operator==(const SecondStart&) const = default;
};

SecondStart read_second_start(const std::vector<std::string>& args);

}  // namespace quenzo
