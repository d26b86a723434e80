#include "app/core/current_settings.h"

#include "core/settings/paths.h"

namespace quenzo {

Config current_settings(App& app) {
  LoadedConfig loaded = load_config_file(config_json_path());
  std::lock_guard<std::mutex> hold(app.settings_lock);
  if (loaded.state == ConfigFileState::invalid) {
    if (app.settings_seen) return *app.settings_seen;
    return loaded.config;
  }
  app.settings_seen = loaded.config;
  return loaded.config;
}

void remember_settings(App& app, const Config& settings) {
  std::lock_guard<std::mutex> hold(app.settings_lock);
  app.settings_seen = settings;
}

}  // namespace quenzo
