// App: the application's one shared state record, built once before any
// window, thread or worker and alive until the process ends. Each part that
// changes has its own lock or is atomic; no part is guarded by another's
// lock. Lock order: index_status before changes; a job slot before the
// stdin or child lock of the job in it; serve_child and waiters never
// together; every other lock alone.
//
// Linux has no job object: the kill group is the spawner (workers forked
// from its thread carry a death signal and lead their own process groups)
// and stop_helpers ends each group. Timers, the worker's folder and the
// power-supply folder are options, so tests reach them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/asset_grants.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/events.h"
#include "app/core/index_state.h"
#include "app/core/power.h"
#include "app/link/child.h"
#include "app/link/fd.h"
#include "app/link/serve_link.h"
#include "app/link/spawner.h"
#include "core/settings/config.h"

namespace quenzo {

struct AppOptions {
  std::string self_exe;                    // "" = /proc/self/exe; the worker sits beside it
  std::string power_root = kPowerSupplyRoot;
  std::chrono::milliseconds batch_period{2000};   // the batching thread's tick
  std::chrono::milliseconds batch_settle{3000};   // quiet time before a batch goes
  std::chrono::milliseconds stop_grace{2000};     // an index run's time to obey "stop" at quit
  std::chrono::milliseconds status_limit{60000};  // one-shot runs
  std::chrono::milliseconds estimate_limit{300000};
  std::chrono::milliseconds config_reload_limit{10000};  // set_config's "config" request
};

// A running worker job (index run, model download, speed test).
struct RunningJob {
  std::shared_ptr<Child> child;  // shared with the job's pump
  std::mutex stdin_lock;
  Fd stdin_pipe;                 // guarded by stdin_lock; invalid once closed
};

// One job slot of App: empty, or the job of that kind that runs.
struct JobSlot {
  std::mutex lock;
  std::shared_ptr<RunningJob> job;  // guarded by lock
};

struct PendingChanges {
  std::set<std::string> paths;  // raw path bytes, each once
  std::chrono::steady_clock::time_point last_change;
};

// Threads the core starts (job pumps, the batching thread), joined when App
// goes so no thread outlives the record it uses.
class ThreadGroup {
 public:
  ~ThreadGroup() { join_all(); }
  template <class F>
  void start(F&& body) {
    std::lock_guard<std::mutex> hold(lock_);
    threads_.emplace_back(std::forward<F>(body));
  }
  void join_all();

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
};

class App {
 public:
  App(EventSink& events, Desktop& desktop, AppOptions options = {});
  ~App();  // ends every worker and joins every thread
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  EventSink& events;
  Desktop& desktop;
  const AppOptions options;

  Spawner spawner;  // the kill group; first member, so it goes last
  ServeLink serve_link;
  JobSlot index_run;
  std::mutex index_status_lock;
  IndexState index_status;  // guarded by index_status_lock
  JobSlot model_job;
  JobSlot speed_job;
  std::mutex changes_lock;
  PendingChanges changes;  // guarded by changes_lock
  std::mutex watcher_lock;
  std::unique_ptr<BackgroundService> watcher;  // guarded by watcher_lock
  std::mutex door_stop_lock;
  std::unique_ptr<BackgroundService> door_stop;  // the running door, guarded by door_stop_lock
  AssetGrants asset_grants;  // folders the page may load files from; grows only
  std::mutex set_config_lock;  // one save at a time, from read to answer
  std::mutex settings_lock;
  std::optional<Config> settings_seen;  // the last good settings (current_settings), guarded by settings_lock
  std::mutex launch_lock;
  std::optional<nlohmann::ordered_json> launch;  // {"view", "query"}, taken once
  std::mutex active_hotkey_lock;
  std::string active_hotkey;
  // A full run asked for while one was going: start_index_run sets it
  // rather than start a second worker on the same index, and the index pump
  // takes and clears it in one exchange when the run ends, so a request made
  // as the run ends is either taken there or finds it no longer running.
  std::atomic<bool> run_again{false};
  // Our run was refused because another process's index run holds the
  // index: the batching thread holds back until that run is over, then asks
  // again for a refused full run (other_run_full) and the kept paths.
  std::atomic<bool> other_run{false};
  std::atomic<bool> other_run_full{false};
  // The panel stays open when it loses the focus: a picker's dialog takes
  // the focus from it while it waits for the choice (and pin_panel sets it).
  // Read by the main thread's focus handler without a lock.
  std::atomic<bool> pinned{false};
  std::atomic<bool> quitting{false};  // set by stop_helpers: no new worker starts

  ThreadGroup threads;  // last member: joined first, while the rest is there

  // Wakes the batching thread and makes it end (App's end, tests).
  std::mutex batch_lock;
  std::condition_variable batch_wake;
  bool batch_ending = false;  // guarded by batch_lock
};

// A copy of IndexState taken under the status lock.
IndexState clone_index_state(App& app);

// Sends the "index" event with a copy of IndexState and shows the copy in
// the tray. Takes the status lock itself: call it without.
void refresh_tray(App& app);

}  // namespace quenzo
