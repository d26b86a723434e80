/*
 * Answers status questions either from state held in App or by running the helper once and
 * reshaping its JSON. Helper answers leave through sorted, while index state and settings keep the
 * order their own builders give them.
 */
#include "app/commands/status_commands.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "app/core/current_settings.h"
#include "app/core/save_config.h"
#include "app/core/settings_json.h"
#include "app/link/one_shot.h"
#include "core/settings/paths.h"

namespace quenzo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A generic value's members come out in ascending byte order.
ordered_json sorted(const json& value) {
  // Dumping and parsing again replaces invalid UTF-8 instead of throwing, and ordered_json keeps
  // the key order it reads: {"b":1,"a":2} becomes {"a":2,"b":1}.
  return ordered_json::parse(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

ordered_json index_state_command(App& app) { return index_state_json(clone_index_state(app)); }

Result<ordered_json> status_command(App& app) {
  auto report = run_helper_once(app.spawner, {"status"}, app.options.status_limit,
                                app.options.self_exe);
  if (!report) return report.error();
  // Adding the two keys to an array or a string would throw, so such answers end here.
  if (!report->is_object()) return Error("the helper's status is not an object");
  (*report)["index_state"] = json::parse(index_state_text(clone_index_state(app)));
  (*report)["version"] = kAppVersion;
  return sorted(*report);
}

Result<ordered_json> estimate_command(App& app, const Config& settings) {
  static std::atomic<unsigned long long> calls{0};
  // The page shows a failed write word for word: what failed, the system's
  // text inside.
  auto failed = [](const Error& e) { return Error("Quenzo couldn't estimate the first pass: " + e.text() + "."); };
  std::string folder = cache_dir();
  if (Status made = make_private_dirs(folder); !made) return failed(made.error());
  // The atomic increment gives each call its own number: process 812 starts with
  // estimate-812-1.json.
  std::string file = join_path(folder, "estimate-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(++calls) + ".json");
  if (Status saved = save_config_to(settings, file); !saved) return failed(saved.error());
  // The file has to outlast the run; it is removed before the result is tested, so a failed run
  // leaves none behind.
  auto estimate = run_helper_once(app.spawner, {"estimate", "--config", file},
                                  app.options.estimate_limit, app.options.self_exe);
  (void)std::remove(file.c_str());
  if (!estimate) return estimate.error();
  return sorted(*estimate);
}

ordered_json get_config_command(App& app) { return config_json(current_settings(app)); }

}  // namespace quenzo
