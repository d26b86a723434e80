// Where Quenzo keeps its files: the data home and the five locations under it
// (index database, settings, measured speeds, cache, models). Both programs
// call these, so they find the same files without passing paths around.
//
// Each call reads the environment afresh and only computes a path: nothing
// is tested, created or remembered, and nothing can fail. Safe from any
// thread as long as no thread changes the environment at the same time.
#pragma once

#include <string>
#include <string_view>

namespace quenzo {

// QUENZO_HOME as it is; else XDG_DATA_HOME/app.quenzo.search; else
// HOME/.local/share/app.quenzo.search; else ./app.quenzo.search. A variable
// set to the empty text counts as set.
std::string data_home();

std::string index_db_path();     // data home + "index.db"
std::string config_json_path();  // data home + "config.json"
std::string speed_json_path();   // data home + "speed.json"
std::string cache_dir();         // data home + "Cache"
// QUENZO_MODELS as it is when set; else data home + "Models".
std::string models_dir();
// The public model hub's base address (no final "/"): QUENZO_HUB when set,
// else the hub's own address. Tests point it at a server of their own.
std::string hub_address();

// base + "/" + name, with nothing between when base is empty or already
// ends in "/". Names are appended as written.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace quenzo
