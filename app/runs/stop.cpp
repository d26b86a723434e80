#include "app/runs/stop.h"

#include "app/link/process_tree.h"
#include "app/runs/jobs.h"

namespace quenzo {

void stop_helpers(App& app) {
  app.quitting = true;
  app.serve_link.refuse_new_workers();

  std::shared_ptr<Child> index_child;
  {
    std::lock_guard<std::mutex> hold(app.index_run.lock);
    if (app.index_run.job) {
      write_helper_line(*app.index_run.job, "stop");
      index_child = app.index_run.job->child;
    }
  }
  // The model and speed jobs end at once (their pumps tidy up as usual),
  // then the serve worker, waited for.
  for (JobSlot* slot : {&app.model_job, &app.speed_job}) {
    std::shared_ptr<Child> child;
    {
      std::lock_guard<std::mutex> hold(slot->lock);
      if (slot->job) child = slot->job->child;
    }
    if (child) end_worker_family(*child);
  }
  {
    std::lock_guard<std::mutex> hold(app.serve_link.serve_child_lock);
    if (app.serve_link.serve_child) {
      std::shared_ptr<Child> serve = app.serve_link.serve_child->child;
      app.serve_link.serve_child.reset();
      end_worker_family(*serve);
    }
  }

  // What a job object would end when the application goes: the index run
  // once its grace is over, and every other worker of the group.
  if (index_child)
    (void)index_child->wait(std::chrono::steady_clock::now() + app.options.stop_grace);
  for (auto& child : app.spawner.group()) end_worker_family(*child);
}

}  // namespace quenzo
