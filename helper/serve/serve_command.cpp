/*
 * Serves requests under the default ServeTimings, taking database path and settings from the
 * arguments.
 */
#include "helper/serve/serve_command.h"
#include "helper/serve/serve_loop.h"
#include "helper/common/file_options.h"

namespace quenzo {

Status run_serve(const Args& args) { return serve_loop(db_path_option(args), serve_config(args)); }

}  // namespace quenzo
