// Command bodies of the status commands and of get_config. index_state never
// fails; status and estimate run the worker once (bounded by the status and
// estimate limits of AppOptions) and fail with its error text (estimate's own
// write of the settings it asks about fails with a sentence saying so, the
// system's text inside). Answers are
// JSON values in the member order the page receives. Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "base/error.h"
#include "core/settings/config.h"

namespace quenzo {

inline constexpr const char* kAppVersion = "0.3.0";

// IndexState, keys in field order.
nlohmann::ordered_json index_state_command(App& app);

// The worker's status object with "index_state" and "version" added, every
// object's members in ascending byte order.
Result<nlohmann::ordered_json> status_command(App& app);

// The worker's estimate for these settings, written for the run to a file of
// this call's own in the cache folder ("estimate-{pid}-{n}.json", removed
// afterwards), so calls at the same time never read each other's settings.
Result<nlohmann::ordered_json> estimate_command(App& app, const Config& settings);

// The stored settings (the defaults when config.json is missing or bad).
nlohmann::ordered_json get_config_command(App& app);

}  // namespace quenzo
