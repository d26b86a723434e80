#include "app/settings/settings_diff.h"

#include <vector>

namespace quenzo {
namespace {

// A leading "/" is a component of its own, so "/a" and "a" differ.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p[0] == '/') out.push_back("/");
  std::size_t at = 0;
  while (at <= p.size()) {
    auto slash = p.find('/', at);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view part = p.substr(at, slash - at);
    // "." in the middle of a path is no component, as the path comparison
    // of the original treats it.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    at = slash + 1;
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool same_roots(const Config& a, const Config& b) {
  if (a.roots.size() != b.roots.size()) return false;
  for (std::size_t i = 0; i < a.roots.size(); ++i) {
    if (!same_path(a.roots[i].path, b.roots[i].path)) return false;
    const auto& ea = a.roots[i].exclude;
    const auto& eb = b.roots[i].exclude;
    if (ea.size() != eb.size()) return false;
    for (std::size_t j = 0; j < ea.size(); ++j)
      if (!same_path(ea[j], eb[j])) return false;
  }
  return true;
}

bool same_rules(const Config& a, const Config& b) { return a.rules == b.rules; }

bool same_door(const Config& a, const Config& b) { return a.door == b.door; }

}  // namespace quenzo
