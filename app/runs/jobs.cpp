#include "app/runs/jobs.h"

#include "app/link/helper_command.h"
#include "app/link/line_reader.h"
#include "app/runs/index_runs.h"
#include "core/store/run_lock.h"

namespace quenzo {
namespace {

using nlohmann::json;

JobSlot& slot_of(App& app, PumpKind kind) {
  switch (kind) {
    case PumpKind::index: return app.index_run;
    case PumpKind::model: return app.model_job;
    case PumpKind::speed: return app.speed_job;
  }
  return app.index_run;
}

bool is_terminal(const json& line) {
  if (!line.is_object()) return false;
  auto ev = line.find("event");
  return ev != line.end() && ev->is_string() && (*ev == "finished" || *ev == "error");
}

void pass_on(App& app, PumpKind kind, const json& line) {
  if (kind == PumpKind::index) {
    on_helper_event(app, line);
    return;
  }
  // Sorted members, as the page receives every worker line.
  app.events.emit(kind == PumpKind::model ? "model" : "speed",
                  line.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The worker's refusal to run beside another run on the same index.
bool is_refusal(const json& line) {
  auto ev = line.find("event");
  auto error = line.find("error");
  return ev != line.end() && *ev == "error" && error != line.end() && error->is_string() &&
         error->get_ref<const std::string&>().starts_with(kAnotherIndexRun);
}

// A refused run did nothing: what it was asked for is asked for again once
// the other run is over.
void keep_refused_run(App& app, const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "touch") {
    std::lock_guard<std::mutex> hold(app.changes_lock);
    app.changes.paths.insert(args.begin() + 1, args.end());
  } else {
    app.other_run_full = true;
  }
  app.other_run = true;
}

}  // namespace

Status start_job(App& app, const std::vector<std::string>& args, JobSlot& slot, PumpKind kind,
                 bool slot_locked) {
  if (app.quitting) return Error("the app is quitting");
  auto argv = helper_command(args, app.options.self_exe);
  if (!argv) return argv.error();
  SpawnOptions options;
  options.input_pipe = true;
  auto run = app.spawner.spawn(*argv, options);
  if (!run) return Error("can't start the helper: " + run.error().text());
  auto job = std::make_shared<RunningJob>();
  job->child = run->child;
  job->stdin_pipe = std::move(run->input);
  {
    std::unique_lock<std::mutex> hold(slot.lock, std::defer_lock);
    if (!slot_locked) hold.lock();
    slot.job = job;  // a record still there is dropped, its input closed
  }
  // The record is in the slot before the pump can empty it.
  app.threads.start([&app, out = std::move(run->output), child = run->child, kind, args]() mutable {
    pump_job_output(app, std::move(out), std::move(child), kind, std::move(args));
  });
  return {};
}

void pump_job_output(App& app, Fd output, std::shared_ptr<Child> child, PumpKind kind,
                     std::vector<std::string> args) {
  bool terminal = false;
  bool refused = false;  // by another process's run on the index
  // A download's or a speed check's end reaches the pages only once its slot
  // is free: a page that asks again on hearing it then gets a new job, not
  // the answer that one is running while the old worker is still exiting.
  std::vector<json> held;
  const bool hold_end = kind != PumpKind::index;
  LineReader lines(output.get());
  while (auto text = lines.next()) {
    json line = json::parse(*text, nullptr, false);
    if (line.is_discarded()) continue;
    if (!terminal) {
      terminal = is_terminal(line);
      refused = terminal && kind == PumpKind::index && is_refusal(line);
    }
    if (terminal && hold_end)
      held.push_back(std::move(line));
    else
      pass_on(app, kind, line);
  }
  output.reset();
  (void)child->wait();
  if (!terminal) {
    json end{{"event", "error"}, {"error", "the helper stopped unexpectedly"}};
    if (hold_end)
      held.push_back(std::move(end));
    else
      pass_on(app, kind, end);
  }

  JobSlot& slot = slot_of(app, kind);
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.job && slot.job->child == child) slot.job.reset();
  }
  for (const json& line : held) pass_on(app, kind, line);
  if (kind == PumpKind::model) {
    if (models_present() && !app.quitting) start_index_run(app, std::nullopt);
    return;
  }
  if (kind != PumpKind::index) return;
  // Kept before the run counts as over, so the batching thread, which waits
  // for that, finds it held back.
  if (refused && !app.quitting) keep_refused_run(app, args);
  {
    std::lock_guard<std::mutex> hold(app.index_status_lock);
    app.index_status.running = false;
    app.index_status.phase = IndexPhase::idle;
    app.index_status.current.reset();
    app.index_status.step.reset();
  }
  refresh_tray(app);
  app.events.emit("index-finished", "null");
  if (app.run_again.exchange(false) && !app.quitting) start_index_run(app, std::nullopt);
}

void write_helper_line(RunningJob& job, const std::string& text) {
  std::lock_guard<std::mutex> hold(job.stdin_lock);
  if (job.stdin_pipe.valid()) (void)write_all(job.stdin_pipe.get(), text + "\n");
}

}  // namespace quenzo
