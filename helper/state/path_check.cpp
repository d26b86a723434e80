#include "helper/state/path_check.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "core/settings/paths.h"
#include "core/store/file_table.h"

namespace quenzo {

namespace {

std::optional<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool under(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  std::string base = folder.back() == '/' ? folder : folder + "/";
  return path.starts_with(base);
}

// A regular file directly inside the examples folder, where the application
// keeps pasted pictures and sketches: both real paths resolved, so a link
// in that folder that leads out of it is refused.
bool is_saved_example(const std::string& real) {
  auto folder = resolved(join_path(cache_dir(), "examples"));
  if (!folder) return false;
  auto slash = real.rfind('/');
  if (slash == std::string::npos || real.substr(0, slash) != *folder) return false;
  struct stat st {};
  return ::lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Status check_readable_path(WorkerState& state, const std::string& path) {
  auto row = file_by_path(state.store(), path);
  if (!row) return row.error();
  if (row->has_value()) return {};
  auto real = resolved(path);
  if (real) {
    if (is_saved_example(*real)) return {};
    for (const Root& root : state.config.roots) {
      auto base = resolved(root.path);
      if (base && under(*real, *base)) return {};
    }
  }
  return Error("that file isn't in the index");
}

}  // namespace quenzo
