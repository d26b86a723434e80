// The worker's command line split into a command, options and positional
// arguments. An argument of two or more bytes starting with "--" is an option
// named by the rest; the next argument is its value unless it too starts with
// "--" (then the value is "true"). Everything else is positional. A lookup
// gives the first pair of that exact name; repeated options after it are kept
// but never read. Plain value type, no failures.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenzo {

struct Args {
  std::string command;                                      // "help" when none given
  std::vector<std::pair<std::string, std::string>> options;  // in the given order
  std::vector<std::string> positional;

  // The value of the first option with this exact name (bytes, case matters).
  std::optional<std::string> option(const std::string& name) const;
  // True when an option of this name was given, whatever its value.
  bool flag(const std::string& name) const { return option(name).has_value(); }
};

// The arguments after the program name.
Args parse_args(const std::vector<std::string>& arguments);

}  // namespace quenzo
