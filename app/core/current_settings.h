// current_settings: the settings the application goes by. Normally what
// config.json holds; when that file exists but cannot be read or parsed (a
// hand edit, a broken disk write by another program), the last good settings
// seen in this run, never the defaults: a page that saved the defaults back
// would drop every root. remember_settings records what a save wrote. Both
// are safe from any thread.
#pragma once

#include "app/core/app.h"
#include "core/settings/config.h"

namespace quenzo {

Config current_settings(App& app);
void remember_settings(App& app, const Config& settings);

}  // namespace quenzo
