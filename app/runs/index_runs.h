// start_index_run: the one place that starts an index run of the worker:
// "index" for a full run, "touch" and the paths (raw bytes, one argument
// each) for a paths run. It records the waiting reason (an IndexWait, the
// first that holds) and the paused setting in IndexState; while
// a run goes it remembers a full request (run_again) or adds the paths to
// the pending changes. Paths that cannot start because of a waiting reason
// stay in the pending changes, so the batching thread hands them over once
// the reason clears (power back, say). Never fails towards its caller;
// safe from any thread; call it with no lock of App held.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "core/settings/config.h"
#include "embed/model_files.h"

namespace quenzo {


// Both embedding model files are in models_dir() (any kind of entry counts).
bool models_present();

// Why no run may start with these settings now, or nothing.
std::optional<IndexWait> waiting_reason(App& app, const Config& config);

void start_index_run(App& app, std::optional<std::vector<std::string>> paths);

// A run that waited for the model starts once both model files are there,
// however they came (a download, "Try again" finding them put in place by
// hand, the batching thread's look): a full run, which also reads whatever
// changed meanwhile. Nothing while no run waits for the model or a file is
// still missing. Call it with no lock of App held.
void start_run_waiting_for_model(App& app);

}  // namespace quenzo
