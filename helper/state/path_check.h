// Which paths the request server may read for a page, a frame or an example
// search: the page sends any text, so only a path that is a row of the files
// table, that lies under a configured root once both are resolved, or that
// is a regular file directly inside the cache folder's "examples" (pasted
// pictures and sketches saved by the application) is read. A path that cannot be resolved is refused. Errors: "that file isn't
// in the index" and the store's own.
#pragma once

#include <string>

#include "base/error.h"
#include "helper/state/worker_state.h"

namespace quenzo {

Status check_readable_path(WorkerState& state, const std::string& path);

}  // namespace quenzo
