// stop_helpers: ends the workers at quit. It writes "stop" to a running
// index run, ends the model and speed jobs and the serve worker, and then
// closes the kill group: the index run gets stop_grace to obey "stop", and
// every worker still there is ended with its process group and whatever it
// started of its own (ffmpeg, say), all reaped, so no child and no zombie
// is left. No new worker starts afterwards. Never fails; call it with no
// lock of App held.
#pragma once

#include "app/core/app.h"
#include "app/link/process_tree.h"

namespace quenzo {

void stop_helpers(App& app);

}  // namespace quenzo
