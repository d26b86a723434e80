// AssetGrants: the folders whose files the page may load through the shell's
// local-file server (the Cache folder and the roots). The set only grows for
// the life of the process. A request is served only when its path is
// absolute, has no "." or ".." component, exists, and its real path (every
// link resolved) is a granted folder or lies below one; so a link that
// leads out of a grant is refused. Safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenzo {

class AssetGrants {
 public:
  // Grants the folder and everything below it. A folder that exists is kept
  // by its real path; one that does not yet exist by its absolute path with
  // "." and ".." resolved lexically. A relative or empty path is ignored.
  void grant(const std::string& folder);

  // The real path to serve for a requested path, or nothing when it is refused.
  std::optional<std::string> resolve(const std::string& requested) const;

  std::vector<std::string> granted() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> folders_;  // guarded by lock_; no duplicates
};

// Whether `path` is `folder` or lies below it, component by component
// (both absolute and normalised; "/a/bc" is not below "/a/b").
bool path_is_within(const std::string& path, const std::string& folder);

}  // namespace quenzo
