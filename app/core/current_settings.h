// current_settings: the settings the application goes by. Normally what
// config.json holds; when that file exists but cannot be read or parsed (a
// hand edit, a broken disk write by another program), the last good settings
// seen in this run, never the defaults: a page that saved the defaults back
// would drop every root. Only when no good settings were seen yet (a start
// with a damaged file) are they the defaults. remember_settings records what
// a save wrote. Both are safe from any thread.
//
// A damaged file is kept before anything can write over it: beside it as
// "config.json.damaged" (its bytes; for one that cannot be read, the name
// itself, by a hard link), replacing the copy of an earlier damage, once per
// damage seen in this run. When the application goes by the defaults because
// of it, the user is to be told: take_settings_damage gives the kept file's
// name ("" when it could not be kept) once per such damage, else nothing.
#pragma once

#include <optional>
#include <string>

#include "app/core/app.h"
#include "core/settings/config.h"

namespace quenzo {

Config current_settings(App& app);
void remember_settings(App& app, const Config& settings);
std::optional<std::string> take_settings_damage();

}  // namespace quenzo
