// The two text forms of a Config on the application's side: the compact
// object that crosses to the page (answers of get_config and set_config, the
// "config" event) and config.json as the application writes it (2-space
// indent, "[]" for empty lists, no final newline, "\u00xx" in lower case for
// other control characters, non-ASCII as UTF-8). Members always in field
// order. Both fail only for a text that is not valid UTF-8: "the settings
// hold a text that is not valid UTF-8".
//
// config_from_json reads the page's "settings" argument strictly: every
// member of its JSON type (no null anywhere), kinds by name or as
// {"name": null}, ports as whole numbers 0..65535 (47600.0 refused), any
// record also as an array in field order, unknown keys dropped. A refusal
// names the member: "settings.door.port: expected ..., found 47600.0".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/settings/config.h"

namespace quenzo {

nlohmann::ordered_json config_json(const Config& config);
Result<std::string> config_compact_text(const Config& config);
Result<std::string> config_file_text(const Config& config);

Result<Config> config_from_json(const nlohmann::json& value);

}  // namespace quenzo
