// on_watch_event: the folder watcher's callback. Every report but a failure
// or a mere access adds its paths to App's pending changes and moves their
// last-change time (also when every path was left out or there was none),
// all under one hold of the changes lock. Names of office lock files
// ("~$..."), temporary files (".tmp") and unfinished downloads
// (".crdownload") are left out, case-sensitively. A rescan report (changes
// were lost) asks for a full index run instead.
#pragma once

#include <string_view>

#include "app/core/app.h"
#include "app/watcher/folder_watcher.h"

namespace quenzo {

void on_watch_event(App& app, const WatchReport& report);

// Whether a change to this path is left out by its name.
bool change_is_ignored(std::string_view path);

}  // namespace quenzo
