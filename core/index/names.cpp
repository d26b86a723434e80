/*
 * Splits a path into its non-empty components and joins the last few, so leading, doubled or
 * trailing slashes leave no mark on the text.
 */
#include "core/index/names.h"

#include <vector>

namespace quenzo {

namespace {

// The components of a "/"-separated path, empty ones dropped.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next component.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

}  // namespace

std::string file_name_text(const std::string& path) {
  std::vector<std::string> parts = components(path);
  if (parts.empty()) return "";
  const std::string& name = parts.back();
  std::string spaced = name;
  for (char& c : spaced)
    if (c == '-' || c == '.' || c == '_') c = ' ';
  std::string out;
  std::size_t folders = parts.size() - 1;
  // For "a/b/c/d.txt" folders is 3 and i starts at 1, giving "b c d.txt d txt".
  for (std::size_t i = folders > 2 ? folders - 2 : 0; i < folders; ++i) {
    out += parts[i];
    out += ' ';
  }
  out += name;
  out += ' ';
  out += spaced;
  return out;
}

}  // namespace quenzo
