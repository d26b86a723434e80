// The body of the set_config command: makes a whole settings record the
// application's settings. In order: the stored
// settings are read; a door switched on with a token under 24 bytes gets a
// fresh one; the settings are applied (a refused shortcut puts the stored
// hotkey back); config.json is written (0600, data home 0700); the serve
// worker is asked to read it again; the pages get "config"; a change of
// `paused` reaches a running index run ("pause"/"resume") and IndexState; a
// full run is asked for when roots, rules or ocr changed, on resume, or
// when setup was just finished, and when roots or rules changed a run under
// way is stopped first so the new one follows at once; the tray is refreshed.
//
// Calls run one at a time, so two saves never interleave their read, apply
// and write. The shortcut's grab may wait for the main thread, so the main
// thread must never call these (it would wait for a save that waits for it). Answers the saved settings (the page's JSON form), the save's
// error text, or the shortcut's refusal once everything else was done.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "base/error.h"
#include "core/settings/config.h"

namespace quenzo {

Result<nlohmann::ordered_json> set_config_command(App& app, Config settings);

// The same save for one change (the tray's pause item): `change` is applied
// to the settings as stored when this call's turn comes, under the same
// lock, so it never undoes a save that ran meanwhile.
Result<nlohmann::ordered_json> change_config_command(App& app, const std::function<void(Config&)>& change);

// Whether going from `old` to `now` calls for a full index run.
bool settings_need_full_run(const Config& old, const Config& now);

}  // namespace quenzo
