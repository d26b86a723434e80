// stop_helpers: ends the workers at quit. No new worker starts from its
// first step on. It writes "stop" to a running index run, ends the model
// and speed jobs, the serve worker and the one-shot runs (a status or an
// estimate still under way answers nobody once the application is gone,
// and its caller must not keep the quit waiting), and then closes the kill
// group: the index run gets stop_grace to obey "stop", and every worker
// still there is ended with its process group and whatever it started of
// its own (ffmpeg, say), all reaped, so no child and no zombie is left.
// Never fails; call it with no lock of App held.
#pragma once

#include "app/core/app.h"
#include "app/link/process_tree.h"

namespace quenzo {

void stop_helpers(App& app);

}  // namespace quenzo
