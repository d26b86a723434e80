/*
 * Finds each option by its own scan, so "--search --hidden" gives the query "--hidden" and sets
 * hidden as well.
 */
#include "app/core/start_options.h"

#include <algorithm>

namespace quenzo {

StartOptions read_start_options(const std::vector<std::string>& args) {
  StartOptions o;
  auto search = std::find(args.begin(), args.end(), "--search");
  if (search != args.end() && search + 1 != args.end()) o.query = *(search + 1);
  o.hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();
  return o;
}

}  // namespace quenzo
