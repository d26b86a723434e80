#include "app/core/migrate_home.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/settings/paths.h"

namespace quenzo {

void migrate_legacy_home() {
  if (std::getenv("QUENZO_HOME")) return;
  std::string home = data_home();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/" || home.empty()) return;  // no parent folder
  // A relative data home has the working folder as its parent.
  auto slash = home.rfind('/');
  std::string former =
      (slash == std::string::npos ? "" : home.substr(0, slash + 1)) + kLegacyHomeName;
  struct stat st;
  if (::stat(former.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (::stat(home.c_str(), &st) == 0) return;
  (void)std::rename(former.c_str(), home.c_str());
}

}  // namespace quenzo
