#include "app/runs/stop.h"

#include "app/link/process_tree.h"
#include "app/runs/jobs.h"

namespace quenzo {

void stop_helpers(App& app) {
  app.quitting = true;
  app.serve_link.refuse_new_workers();
  app.spawner.refuse_new();

  std::shared_ptr<Child> index_child;
  {
    std::lock_guard<std::mutex> hold(app.index_run.lock);
    if (app.index_run.job) {
      write_helper_line(*app.index_run.job, "stop");
      index_child = app.index_run.job->child;
    }
  }
  // Every other worker ends at once: the model and speed jobs (their pumps
  // tidy up as usual), the one-shot runs and the serve worker, taken out of
  // its slot first so no request is written to it any more.
  {
    std::lock_guard<std::mutex> hold(app.serve_link.serve_child_lock);
    app.serve_link.serve_child.reset();
  }
  for (auto& child : app.spawner.children())
    if (child != index_child) end_worker_family(*child);

  // What a job object would end when the application goes: the index run
  // once its grace is over, and every other worker of the group.
  if (index_child)
    (void)index_child->wait(std::chrono::steady_clock::now() + app.options.stop_grace);
  for (auto& child : app.spawner.children()) end_worker_family(*child);
}

}  // namespace quenzo
