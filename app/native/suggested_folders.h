// The usual personal folders for the setup and settings screens: the XDG
// user folders (user-dirs.dirs, through GLib) for pictures, documents,
// downloads, desktop, videos and music, in that order, each under its fixed
// name, when it exists as a folder (a link followed), is not the home
// folder itself (the XDG way of turning one off) and was not taken before.
// No cloud folders here: "cloud" is always false. Without HOME the list is
// empty. Safe from any thread (GLib's folder cache is reloaded under a lock
// of this unit).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenzo {

struct FolderSuggestion {
  std::string name;  // "Pictures", "Documents", "Downloads", "Desktop", "Videos", "Music"
  std::string path;
  bool cloud = false;
};

std::vector<FolderSuggestion> suggested_folders();

// {"cloud", "name", "path"}, in that order.
nlohmann::ordered_json folder_suggestion_json(const FolderSuggestion& suggestion);

}  // namespace quenzo
