#include "app/watcher/watch_intake.h"

#include "app/runs/index_runs.h"

namespace quenzo {

bool change_is_ignored(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "/") return false;
  // The patterns are ASCII, so the raw bytes decide as the name's text with
  // replacement characters would.
  return name.starts_with("~$") || name.ends_with(".tmp") || name.ends_with(".crdownload");
}

void on_watch_event(App& app, const WatchReport& report) {
  if (report.failed || report.kind == WatchKind::access) return;
  if (report.kind == WatchKind::rescan) {
    // What changed is no longer known: only a full run brings the index up
    // to date.
    start_index_run(app, std::nullopt);
    return;
  }
  std::lock_guard<std::mutex> hold(app.changes_lock);
  for (const auto& path : report.paths)
    if (!change_is_ignored(path)) app.changes.paths.insert(path);
  app.changes.last_change = std::chrono::steady_clock::now();
}

}  // namespace quenzo
