// Writing config.json (and the estimate's copies of the settings): the file
// text of settings_json.h goes to "<name>.json.tmp" beside the target,
// created with mode 0600, flushed to the disk with fsync, then renamed over
// the target, so a crash leaves the old file or the new one, never an empty
// one. Missing folders on the way are made with mode 0700 (the data home
// stays private). Saves of one target wait for each other; safe from any
// thread. Failures carry the system's text of the step that failed.
#pragma once

#include <string>

#include "base/error.h"
#include "core/settings/config.h"

namespace quenzo {

Status save_config_to(const Config& config, const std::string& target);
// save_config_to(config, config_json_path()).
Status save_config(const Config& config);

// Makes path and every missing folder above it with mode 0700.
Status make_private_dirs(const std::string& path);

// The temporary name of a save: the target's extension replaced by
// "json.tmp" (config.json -> config.json.tmp).
std::string temporary_config_path(const std::string& target);

}  // namespace quenzo
