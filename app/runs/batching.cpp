#include "app/runs/batching.h"

#include "app/core/current_settings.h"
#include "app/runs/index_runs.h"
#include "core/settings/config.h"
#include "core/settings/paths.h"
#include "core/store/run_lock.h"

namespace quenzo {

bool batch_needs_full_run(const std::vector<std::string>& paths) {
  if (paths.size() > kMostTouchPaths) return true;
  std::size_t weight = 0;
  for (const auto& p : paths) weight += p.size() + 3;
  return weight > kMostTouchWeight;
}

void batch_tick(App& app) {
  bool battery_wait, model_wait;
  {
    std::lock_guard<std::mutex> hold(app.index_status_lock);
    if (app.index_status.running) return;
    battery_wait = app.index_status.waiting_for == IndexWait::battery;
    model_wait = app.index_status.waiting_for == IndexWait::model;
  }
  // Model files put in place by hand announce themselves to no one.
  if (model_wait && models_present()) {
    start_run_waiting_for_model(app);
    return;
  }
  if (app.other_run) {
    // Another process's run holds the index: a run now would be refused.
    if (index_run_going(index_db_path())) return;
    app.other_run = false;
    if (app.other_run_full.exchange(false)) {
      start_index_run(app, std::nullopt);  // it reads the kept paths too
      return;
    }
  }
  bool settled;
  {
    std::lock_guard<std::mutex> hold(app.changes_lock);
    if (app.changes.paths.empty()) {
      settled = false;
    } else {
      auto now = std::chrono::steady_clock::now();
      settled = now >= app.changes.last_change &&
                now - app.changes.last_change >= app.options.batch_settle;
      if (!settled) return;
    }
  }
  Config config = current_settings(app);
  bool waiting = waiting_reason(app, config).has_value();
  if (!settled) {
    // Nothing pending: a run that waited for mains power goes once it is back.
    if (battery_wait && !waiting) start_index_run(app, std::nullopt);
    return;
  }
  // While a reason holds the batch stays where it is, with its time.
  if (waiting) return;
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> hold(app.changes_lock);
    paths.assign(app.changes.paths.begin(), app.changes.paths.end());
    app.changes.paths.clear();
  }
  if (paths.empty()) return;
  if (batch_needs_full_run(paths))
    start_index_run(app, std::nullopt);
  else
    start_index_run(app, std::move(paths));
}

void debounce_changes(App& app) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(app.batch_lock);
      if (app.batch_wake.wait_for(hold, app.options.batch_period,
                                  [&] { return app.batch_ending; }))
        return;
    }
    batch_tick(app);
  }
}

void start_batching(App& app) {
  app.threads.start([&app] { debounce_changes(app); });
}

}  // namespace quenzo
