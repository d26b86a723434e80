/*
 * Decides whether an index run may start and launches it, with the status's running flag letting
 * one go at a time. A request passes the waiting reason and the running test, then reaches
 * start_job as "touch" or "index". Requests made during a run are kept as pending paths or as
 * run_again, which pump_job_output takes up when the worker ends.
 */
#include "app/runs/index_runs.h"

#include <sys/stat.h>

#include "app/core/current_settings.h"
#include "app/runs/jobs.h"
#include "core/settings/paths.h"

namespace quenzo {
namespace {

bool entry_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Under the status lock, as the lock order allows: status, then changes.
void keep_paths(App& app, const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> hold(app.changes_lock);
  app.changes.paths.insert(paths.begin(), paths.end());
}

}  // namespace

bool models_present() {
  std::string dir = models_dir();
  return entry_exists(join_path(dir, kModelFile)) && entry_exists(join_path(dir, kEncoderFile));
}

std::optional<IndexWait> waiting_reason(App& app, const Config& config) {
  if (!models_present()) return IndexWait::model;
  if (config.paused) return IndexWait::paused;
  // The power state is read only when the setting asks for it.
  if (config.only_on_power && on_battery(app.options.power_root)) return IndexWait::battery;
  return std::nullopt;
}

void start_index_run(App& app, std::optional<std::vector<std::string>> paths) {
  if (app.quitting) return;
  Config config = current_settings(app);
  // Worked out before the status lock is taken, so the file and power checks don't hold up its
  // other users.
  std::optional<IndexWait> reason = waiting_reason(app, config);
  {
    std::unique_lock<std::mutex> hold(app.index_status_lock);
    IndexState& s = app.index_status;
    s.paused = config.paused;
    s.waiting_for = reason;
    // This test and setting running below share one hold of the lock, so two callers cannot both
    // start a worker.
    if (s.running) {
      if (paths)
        keep_paths(app, *paths);
      else
        app.run_again = true;
      return;
    }
    if (reason || config.roots.empty()) {
      // Changes seen while indexing waits are not lost: they go once the
      // reason clears. With no roots there is nothing to index them into.
      if (reason && paths) keep_paths(app, *paths);
      hold.unlock();
      refresh_tray(app);
      return;
    }
    s.running = true;
    s.phase = IndexPhase::crawling;
    s.error.reset();
    s.current.reset();
    s.step.reset();
  }
  std::vector<std::string> args;
  if (paths) {
    args.push_back("touch");
    args.insert(args.end(), paths->begin(), paths->end());
  } else {
    args.push_back("index");
  }
  // running is already set, so a failed start must take it back here: no pump thread exists to do
  // it.
  if (Status started = start_job(app, args, app.index_run, PumpKind::index); !started) {
    std::lock_guard<std::mutex> hold(app.index_status_lock);
    app.index_status.running = false;
    app.index_status.phase = IndexPhase::idle;
    app.index_status.error = started.error().text();
  }
  refresh_tray(app);
}

void start_run_waiting_for_model(App& app) {
  {
    std::lock_guard<std::mutex> hold(app.index_status_lock);
    // The lock ends with this block because start_index_run takes the same mutex, which is not
    // recursive.
    if (app.index_status.waiting_for != IndexWait::model) return;
  }
  if (models_present()) start_index_run(app, std::nullopt);
}

}  // namespace quenzo
