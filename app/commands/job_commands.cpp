#include "app/commands/job_commands.h"

#include "app/runs/index_runs.h"
#include "app/runs/jobs.h"

namespace quenzo {
namespace {

Status start_unless_running(App& app, JobSlot& slot, const char* command, PumpKind kind) {
  std::lock_guard<std::mutex> hold(slot.lock);
  if (slot.job) return {};
  return start_job(app, {command}, slot, kind, true);
}

}  // namespace

Status model_download_command(App& app) {
  if (models_present()) {
    app.events.emit("model", R"({"event":"finished"})");
    // The files may have come without a download (put in place by hand):
    // the run that waited for them goes now.
    start_run_waiting_for_model(app);
    return {};
  }
  return start_unless_running(app, app.model_job, "model", PumpKind::model);
}

Status speed_check_command(App& app) {
  return start_unless_running(app, app.speed_job, "speed", PumpKind::speed);
}

}  // namespace quenzo
