#include "app/settings/set_config.h"

#include <sys/stat.h>

#include "app/core/current_settings.h"
#include "app/core/save_config.h"
#include "app/core/settings_json.h"
#include "app/runs/index_runs.h"
#include "app/runs/jobs.h"
#include "app/settings/apply_settings.h"
#include "app/settings/door_token.h"
#include "app/settings/settings_diff.h"
#include "core/settings/paths.h"

namespace quenzo {

bool settings_need_full_run(const Config& old, const Config& now) {
  bool resumed = old.paused && !now.paused;
  bool setup_finished = now.setup_done && !old.setup_done;
  return !same_roots(old, now) || !same_rules(old, now) || old.ocr != now.ocr || resumed ||
         setup_finished;
}

namespace {

std::shared_ptr<Child> running_index_child(App& app) {
  std::lock_guard<std::mutex> hold(app.index_run.lock);
  return app.index_run.job ? app.index_run.job->child : nullptr;
}

// Only the run that was going: one started since is left to its work.
void stop_index_run(App& app, const std::shared_ptr<Child>& child) {
  std::lock_guard<std::mutex> hold(app.index_run.lock);
  if (app.index_run.job && app.index_run.job->child == child) write_helper_line(*app.index_run.job, "stop");
}

// The save proper; the caller holds set_config_lock and read `old` under it.
Result<nlohmann::ordered_json> save_settings(App& app, const Config& old, Config settings) {
  // A token chosen now that is too short to be safe is refused, not swapped
  // for another behind the answer: what is answered as saved is what was
  // sent. An empty one asks for a token, and one already stored (written by
  // hand) is replaced as ever, so the tray's changes still save.
  const std::string& token = settings.door.token;
  if (settings.door.enabled && !token.empty() && token.size() < kShortestDoorToken && token != old.door.token)
    return Error("Quenzo couldn't save its settings: the door's token must be at least " +
                 std::to_string(kShortestDoorToken) + " characters long (leave it empty and Quenzo makes one).");
  if (settings.door.enabled && settings.door.token.size() < kShortestDoorToken) {
    auto token = new_door_token();
    if (!token) return token.error();
    settings.door.token = std::move(*token);
  }

  Status applied = apply_settings(app, settings, &old);
  if (!applied) settings.hotkey = old.hotkey;

  // The page shows this word for word: what failed, the system's text inside.
  if (Status saved = save_config(settings); !saved)
    return Error("Quenzo couldn't save its settings: " + saved.error().text() + ".");
  remember_settings(app, settings);
  // A data home made by an earlier version (or by hand) may be open to
  // others; it holds the door's token.
  (void)::chmod(data_home().c_str(), 0700);

  (void)app.serve_link.request(nlohmann::json{{"op", "config"}}, app.options.config_reload_limit);

  if (auto text = config_compact_text(settings)) app.events.emit("config", *text);

  if (old.paused != settings.paused) {
    {
      std::lock_guard<std::mutex> hold(app.index_run.lock);
      if (app.index_run.job) write_helper_line(*app.index_run.job, settings.paused ? "pause" : "resume");
    }
    std::lock_guard<std::mutex> hold(app.index_status_lock);
    app.index_status.paused = settings.paused;
  }

  if (settings_need_full_run(old, settings)) {
    // A run under way reads what the old settings named: when what is
    // indexed changed it is stopped (what it has stored stays) and the run
    // asked for here starts the moment it ends, so removed folders leave the
    // index and new ones are read without waiting for the long passes.
    std::shared_ptr<Child> going;
    if (!same_roots(old, settings) || !same_rules(old, settings)) going = running_index_child(app);
    start_index_run(app, std::nullopt);
    if (going) stop_index_run(app, going);
  }
  refresh_tray(app);

  if (!applied) return applied.error();
  return config_json(settings);
}

}  // namespace

Result<nlohmann::ordered_json> set_config_command(App& app, Config settings) {
  std::lock_guard<std::mutex> one_at_a_time(app.set_config_lock);
  return save_settings(app, current_settings(app), std::move(settings));
}

Result<nlohmann::ordered_json> change_config_command(App& app, const std::function<void(Config&)>& change) {
  std::lock_guard<std::mutex> one_at_a_time(app.set_config_lock);
  Config old = current_settings(app);
  Config settings = old;
  change(settings);
  return save_settings(app, old, std::move(settings));
}

}  // namespace quenzo
