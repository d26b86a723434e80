#include "app/core/app.h"

#include "app/link/process_tree.h"

namespace quenzo {

void ThreadGroup::join_all() {
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard<std::mutex> hold(lock_);
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    // A joined thread may have started another (a pump's follow-up run).
    for (auto& t : batch) t.join();
  }
}

App::App(EventSink& events_, Desktop& desktop_, AppOptions options_)
    : events(events_),
      desktop(desktop_),
      options(std::move(options_)),
      serve_link(spawner, options.self_exe) {
  changes.last_change = std::chrono::steady_clock::now();
}

App::~App() {
  quitting = true;
  serve_link.refuse_new_workers();
  {
    std::lock_guard<std::mutex> hold(batch_lock);
    batch_ending = true;
  }
  batch_wake.notify_all();
  serve_link.stop_serve_child();
  // The door's requests now fail at once ("quitting"), so its connection
  // threads end; the watcher stops before the changes it feeds go.
  {
    std::lock_guard<std::mutex> hold(door_stop_lock);
    door_stop.reset();
  }
  {
    std::lock_guard<std::mutex> hold(watcher_lock);
    watcher.reset();
  }
  spawner.refuse_new();
  for (auto& child : spawner.children()) end_worker_family(*child);
  threads.join_all();
}

IndexState clone_index_state(App& app) {
  std::lock_guard<std::mutex> hold(app.index_status_lock);
  return app.index_status;
}

void refresh_tray(App& app) {
  IndexState copy = clone_index_state(app);
  app.events.emit("index", index_state_text(copy));
  app.desktop.show_index_state(copy);
}

}  // namespace quenzo
