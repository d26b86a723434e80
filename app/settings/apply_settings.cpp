#include "app/settings/apply_settings.h"

#include "app/door/door.h"
#include "app/settings/autostart.h"
#include "app/settings/settings_diff.h"
#include "app/watcher/folder_watcher.h"
#include "app/watcher/watch_intake.h"
#include "core/settings/paths.h"

namespace quenzo {
namespace {

void grant_assets(App& app, const Config& settings) {
  app.asset_grants.grant(cache_dir());
  for (const auto& root : settings.roots) app.asset_grants.grant(root.path);
}

void replace_watcher(App& app, const Config& settings) {
  auto made = FolderWatcher::create([&app](const WatchReport& r) { on_watch_event(app, r); });
  if (!made) return;  // the watcher in place keeps watching
  for (const auto& root : settings.roots) (void)(*made)->watch(root.path);
  std::unique_ptr<BackgroundService> old;
  {
    std::lock_guard<std::mutex> hold(app.watcher_lock);
    old = std::exchange(app.watcher, std::move(*made));
  }
  old.reset();  // stopped outside the lock: its thread may be in the callback
}

void restart_door(App& app, const Config& settings) {
  std::lock_guard<std::mutex> hold(app.door_stop_lock);
  if (app.door_stop) {
    // The old listener is closed before the new bind, so the same port is
    // free; its requests under way finish on a thread of App's own.
    app.door_stop->stop_intake();
    std::shared_ptr<BackgroundService> old(std::move(app.door_stop));
    app.threads.start([old]() mutable { old.reset(); });
  }
  if (settings.door.enabled) app.door_stop = start_door(app, settings.door);
}

}  // namespace

std::string hotkey_refusal(const std::string& why) {
  return "The desktop wouldn't give Quenzo that shortcut (" + why + "). Another app may hold it.";
}

Status apply_settings(App& app, const Config& settings, const Config* previous) {
  grant_assets(app, settings);
  if (!previous || previous->autostart != settings.autostart)
    (void)set_autostart(settings.autostart, app.options.self_exe);
  if (!previous || !same_roots(*previous, settings)) replace_watcher(app, settings);
  if (!previous || !same_door(*previous, settings)) restart_door(app, settings);
  if (previous && previous->hotkey == settings.hotkey) return {};

  std::lock_guard<std::mutex> hold(app.active_hotkey_lock);
  std::string old = app.active_hotkey;
  if (!old.empty()) app.desktop.unregister_hotkey(old);
  Status registered = app.desktop.register_hotkey(settings.hotkey);
  if (registered) {
    app.active_hotkey = settings.hotkey;
    return {};
  }
  if (!old.empty()) (void)app.desktop.register_hotkey(old);
  return Error(hotkey_refusal(registered.error().text()));
}

}  // namespace quenzo
