/*
 * Reports battery power only when the supply folder lists at least one mains supply and each of
 * them is offline.
 */
#include "app/core/power.h"

#include <dirent.h>

#include <fstream>

namespace quenzo {
namespace {

std::string first_word(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

bool on_battery(const std::string& root) {
  DIR* d = ::opendir(root.c_str());
  if (!d) return false;
  int mains = 0, offline = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string supply = root + "/" + name;
    if (first_word(supply + "/type") != "Mains") continue;
    ++mains;
    // An unreadable file gives an empty word, so that supply does not count as offline.
    if (first_word(supply + "/online") == "0") ++offline;
  }
  ::closedir(d);
  return mains > 0 && offline == mains;
}

}  // namespace quenzo
