/*
 * Reduces the arguments to one request, the first match deciding, so view and query stay empty
 * when toggle is set.
 */
#include "app/rules/second_start.h"

#include <algorithm>

#include "app/core/start_options.h"

namespace quenzo {

SecondStart read_second_start(const std::vector<std::string>& args) {
  SecondStart out;
  // Skips the program path; an empty list has none to step over.
  auto has = [&](const char* word) { return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), word) != args.end(); };
  if (has("--toggle")) {
    out.toggle = true;
  } else if (has("--settings")) {
    out.view = "settings";
  } else {
    out.query = read_start_options(args).query;
  }
  return out;
}

}  // namespace quenzo
