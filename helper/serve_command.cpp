/*
 * Runs serve_loop on the arguments' database path and settings, returning its status unchanged.
 */
#include "helper/commands.h"
#include "helper/serve_loop.h"
#include "helper/shared.h"

namespace quenzo {

Status run_serve(const Args& args) { return serve_loop(db_path_option(args), serve_config(args)); }

}  // namespace quenzo
