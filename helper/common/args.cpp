/*
 * Splits the command line in one pass from left to right: the first argument becomes the command
 * even if it starts with dashes, and the rest become options or positionals in their given order.
 */
#include "helper/common/args.h"

namespace quenzo {

namespace {

bool starts_with_dashes(const std::string& a) { return a.size() >= 2 && a[0] == '-' && a[1] == '-'; }

}  // namespace

std::optional<std::string> Args::option(const std::string& name) const {
  for (const auto& [n, v] : options)
    if (n == name) return v;
  return std::nullopt;
}

Args parse_args(const std::vector<std::string>& arguments) {
  Args args;
  if (arguments.empty()) {
    args.command = "help";
    return args;
  }
  args.command = arguments[0];
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (!starts_with_dashes(a)) {
      args.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    // The value is consumed here, so `--db x y` gives db the value x and leaves y positional. A
    // single dash does not stop it: `--limit -5` gives limit the value -5.
    if (i + 1 < arguments.size() && !starts_with_dashes(arguments[i + 1])) {
      args.options.emplace_back(std::move(name), arguments[i + 1]);
      ++i;
    } else {
      args.options.emplace_back(std::move(name), "true");
    }
  }
  return args;
}

}  // namespace quenzo
