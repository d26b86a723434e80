/*
 * Lists the user's existing XDG folders in a fixed order and turns an entry into JSON. Each
 * candidate is compared in normalised form with the home folder and those already accepted, then
 * checked on disk.
 */
#include "app/native/suggested_folders.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace quenzo {

namespace {

// Component by component: repeated and final "/" don't make two paths differ.
std::string normalised(const std::string& path) {
  // "/a//b/" becomes "/a/b", while "/" stays as it is. Links and ".." are not resolved.
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && !out.empty() && out.back() == '/') continue;
    out += path[i];
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<FolderSuggestion> suggested_folders() {
  std::vector<FolderSuggestion> out;
  const char* home = std::getenv("HOME");
  if (!home) return out;
  struct Dir {
    GUserDirectory which;
    const char* name;
  };
  constexpr Dir kDirs[] = {
      {G_USER_DIRECTORY_PICTURES, "Pictures"}, {G_USER_DIRECTORY_DOCUMENTS, "Documents"},
      {G_USER_DIRECTORY_DOWNLOAD, "Downloads"}, {G_USER_DIRECTORY_DESKTOP, "Desktop"},
      {G_USER_DIRECTORY_VIDEOS, "Videos"},       {G_USER_DIRECTORY_MUSIC, "Music"},
  };
  static std::mutex lock;
  // Held to the end, since GLib owns the strings returned below and another call's reload could
  // replace them before they are copied.
  std::lock_guard<std::mutex> hold(lock);
  // The user may have changed user-dirs.dirs since the last call.
  g_reload_user_special_dirs_cache();
  // Starting with the home folder makes the duplicate test below drop entries that point at it.
  std::vector<std::string> taken{normalised(home)};
  for (const auto& d : kDirs) {
    const char* dir = g_get_user_special_dir(d.which);
    if (!dir) continue;
    std::string path = dir;
    std::string key = normalised(path);
    bool seen = false;
    for (const auto& t : taken) seen = seen || t == key;
    if (seen || !is_folder(path)) continue;
    taken.push_back(key);
    // The path goes out as GLib spelled it; the normalised key is used only for comparing.
    out.push_back({d.name, path, false});
  }
  return out;
}

nlohmann::ordered_json folder_suggestion_json(const FolderSuggestion& s) {
  nlohmann::ordered_json j;
  j["cloud"] = s.cloud;
  j["name"] = s.name;
  j["path"] = s.path;
  return j;
}

}  // namespace quenzo
