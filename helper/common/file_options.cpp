/*
 * Takes each path from its command-line option before falling back to the data home, and tells a
 * path with no entry from one that merely cannot be reached.
 */
#include "helper/common/file_options.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/settings/config_check.h"
#include "core/settings/paths.h"

namespace quenzo {

std::string db_path_option(const Args& args) {
  if (auto db = args.option("db")) return *db;
  return index_db_path();
}

std::string settings_path(const Args& args) {
  if (auto path = args.option("config")) return *path;
  return config_json_path();
}

Config serve_config(const Args& args) { return check_config_file(settings_path(args)).config; }

bool names_nothing(const std::string& path) {
  struct stat st;
  // Other failures, such as EACCES, give false: something may still be there, and the later read
  // reports it.
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

Status settings_option_names_a_file(const Args& args) {
  const std::optional<std::string> path = args.option("config");
  if (path && names_nothing(*path)) return Error("there is no settings file at " + *path);
  return {};
}

}  // namespace quenzo
