// apply_settings: brings the running application in line with a settings
// record, each step only when its own part differs from the previous record
// (always without one), in this order: asset grants (the Cache folder and
// every root, each call; grants only grow), the autostart entry, the folder
// watcher (a new one for the new roots replaces the old, which stops), the
// door (the old one stopped and its listener closed before the new one
// binds) and the global shortcut. Only the shortcut can fail: the old one
// is then registered again and the refusal's text returned.
#pragma once

#include "app/core/app.h"
#include "base/error.h"
#include "core/settings/config.h"

namespace quenzo {

Status apply_settings(App& app, const Config& settings, const Config* previous);

// The refusal text for a shortcut the desktop would not give.
std::string hotkey_refusal(const std::string& why);

}  // namespace quenzo
