// The files a worker command works on: the database and the settings,
// from --db and --config when given, else the data home's. Pure functions
// of their inputs (serve_config reads one file value by value,
// check_config_file, and falls back to the defaults when it cannot be used
// at all); none fails but settings_option_names_a_file.
#pragma once

#include <string>

#include "base/error.h"
#include "core/settings/config.h"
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

}  // namespace quenzo
