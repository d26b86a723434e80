// Small helpers that several worker commands share: where the database and
// the settings come from, path joining, and the JSON
// forms of the index counts and kind names that every record uses.
// All are pure functions of their inputs (serve_config reads one file value
// by value, check_config_file, and falls back to the defaults when it cannot
// be used at all); none fails.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/file_kind.h"
#include "core/settings/config.h"
#include "core/store/meta.h"
#include "core/store/segments.h"
#include "helper/common/args.h"

namespace quenzo {

// --db when given, else the data home's index database.
std::string db_path_option(const Args& args);
// --config when given, else the data home's settings file.
std::string settings_path(const Args& args);
// The settings from settings_path.
Config serve_config(const Args& args);

// A path given on the command line that names nothing (no entry at all: a
// link to nowhere is something, and fails as unreadable where it is read).
// The commands that read --config fail on one there, before they make or
// open anything: settings of their own were asked for, and the defaults
// would index or search nothing without a word. `search` fails likewise on
// such a --db: an index that does not exist has nothing to search.
bool names_nothing(const std::string& path);
Status settings_option_names_a_file(const Args& args);

// The folder with name appended as its last component.
std::string join_path(const std::string& folder, std::string name);

nlohmann::json counts_json(const IndexCounts& counts);
nlohmann::json file_kind_json(FileKind kind);
nlohmann::json segment_kind_json(SegmentKind kind);

}  // namespace quenzo
