// Worker jobs: start_job starts the worker with its arguments (standard
// input and output piped, standard error discarded, in the kill group),
// keeps its RunningJob in a slot of App and hands the output to a pump
// thread. The pump passes each line on (model and speed lines as page
// events, index lines to on_helper_event), reaps the worker, reports "the
// helper stopped unexpectedly" when no "finished" or "error" line came,
// empties the slot and does what the end of its kind calls for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "base/error.h"

namespace quenzo {

enum class PumpKind { index, model, speed };

// Starts the job. With slot_locked the caller holds slot.lock (the busy test
// of the model and speed commands); else it is taken here. Failures:
// helper_command's texts, "can't start the helper: {}", "the app is quitting".
Status start_job(App& app, const std::vector<std::string>& args, JobSlot& slot, PumpKind kind,
                 bool slot_locked = false);

// The pump thread's body; args are the worker's arguments after its path.
// An index run refused because another process's run holds the index keeps
// what it was asked for (the paths go back to the pending changes) and sets
// App's other_run, for the batching thread to ask again once that run ends.
void pump_job_output(App& app, Fd output, std::shared_ptr<Child> child, PumpKind kind,
                     std::vector<std::string> args = {});

// Writes text and "\n" to the job's standard input; a closed pipe or a
// worker that has ended is ignored.
void write_helper_line(RunningJob& job, const std::string& text);

// Applies one index-run line to IndexState, then refresh_tray.
void on_helper_event(App& app, const nlohmann::json& line);

}  // namespace quenzo
