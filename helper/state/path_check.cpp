#include "helper/state/path_check.h"

#include <cstdlib>
#include <memory>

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
  return path.compare(0, base.size(), base) == 0;
}

}  // namespace

Status check_readable_path(WorkerState& state, const std::string& path) {
  auto row = file_by_path(state.store(), path);
  if (!row) return row.error();
  if (row->has_value()) return {};
  auto real = resolved(path);
  if (real) {
    for (const Root& root : state.config.roots) {
      auto base = resolved(root.path);
      if (base && under(*real, *base)) return {};
    }
  }
  return Error("that file isn't in the index");
}

}  // namespace quenzo
