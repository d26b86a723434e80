/*
 * Decides which files may be served: grant records folders in resolved form, and resolve turns a
 * request into its real path and compares it with them. The comparison is plain text, so both
 * sides must be normalised first. The folder list is shared under lock_, taken only after the file
 * system has answered, so a slow disk does not hold up other callers.
 */
#include "app/core/asset_grants.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

namespace quenzo {
namespace {

// Empty pieces are dropped: "/a//b/" gives "a" and "b".
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// "/a/./b/../c" -> "/a/c", without asking the file system.
std::string lexical_normal(const std::string& path) {
  std::vector<std::string> out;
  for (auto& part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove, so "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return joined(out);
}

}  // namespace

bool path_is_within(const std::string& path, const std::string& folder) {
  // The general test would refuse "/a" here, since the character after the leading slash is "a".
  if (folder == "/") return !path.empty() && path[0] == '/';
  if (!path.starts_with(folder)) return false;
  // With folder "/a/b", index 4 is a slash in "/a/b/c" but "c" in "/a/bc".
  return path.size() == folder.size() || path[folder.size()] == '/';
}

void AssetGrants::grant(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return;
  std::string kept = real_path(folder).value_or(lexical_normal(folder));
  std::lock_guard<std::mutex> hold(lock_);
  if (std::find(folders_.begin(), folders_.end(), kept) == folders_.end())
    folders_.push_back(std::move(kept));
}

std::optional<std::string> AssetGrants::resolve(const std::string& requested) const {
  if (requested.empty() || requested[0] != '/') return std::nullopt;
  // realpath takes a C string and would stop at the NUL, resolving a shorter path than the one
  // requested.
  if (requested.find('\0') != std::string::npos) return std::nullopt;
  for (const auto& part : components(requested))
    if (part == "." || part == "..") return std::nullopt;
  auto real = real_path(requested);
  if (!real) return std::nullopt;
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& folder : folders_)
    if (path_is_within(*real, folder)) return real;
  return std::nullopt;
}

std::vector<std::string> AssetGrants::granted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return folders_;
}

}  // namespace quenzo
