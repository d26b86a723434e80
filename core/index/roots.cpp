/*
 * Sorts the configured roots in one pass into those to walk, those to keep unwalked, and notes.
 * The NUL test runs first, so an entry that fails it is neither walked nor compared; trimming
 * comes next, because the duplicate test compares the trimmed texts.
 */
#include "core/index/roots.h"

#include <algorithm>

namespace quenzo {

namespace {

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The path as a person can read it in a note: the NUL shown as "\0".
std::string shown(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// Stops at one character, so "/" and "//" both give "/", and an empty path stays empty.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

CheckedRoots check_roots(const std::vector<Root>& roots) {
  CheckedRoots out;
  for (const Root& given : roots) {
    if (holds_nul(given.path)) {
      out.notes.push_back("left out the folder \"" + shown(given.path) +
                          "\": its path holds a NUL character");
      // "/data/x\0y" keeps "/data/x"; a path that starts with the NUL leaves nothing to keep.
      std::string before = without_trailing_slashes(given.path.substr(0, given.path.find('\0')));
      if (!before.empty()) out.kept.push_back(std::move(before));
      continue;
    }
    Root root{without_trailing_slashes(given.path), {}};
    const bool seen = std::any_of(out.roots.begin(), out.roots.end(),
                                  [&](const Root& r) { return r.path == root.path; });
    // A repeated root is dropped before its excludes are looked at, so they bring no notes either.
    if (seen) continue;
    for (const std::string& exclude : given.exclude) {
      if (holds_nul(exclude)) {
        out.notes.push_back("left out the excluded folder \"" + shown(exclude) + "\" of \"" +
                            root.path + "\": its path holds a NUL character");
        continue;
      }
      root.exclude.push_back(exclude);
    }
    out.roots.push_back(std::move(root));
  }
  return out;
}

}  // namespace quenzo
