#include "helper/indexing/index_command.h"

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "base/emit.h"
#include "core/settings/config.h"
#include "core/settings/config_check.h"
#include "core/index/control.h"
#include "core/index/roots.h"
#include "core/index/insight.h"
#include "core/index/update.h"
#include "core/store/meta.h"
#include "core/store/run_lock.h"
#include "core/settings/paths.h"
#include "core/readers/module/readers.h"
#include "faces/face_models.h"
#include "faces/face_scan.h"
#include "faces/face_tables.h"
#include "helper/common/engines.h"
#include "helper/indexing/term_signal.h"
#include "helper/speech/pass.h"
#include "helper/common/file_options.h"
#include "platform/process/priority.h"

namespace quenzo {

namespace {

// The settings by the --config rule, read value by value, with whether the
// file was good: rows are removed only on settings that were really read.
// The roots are those check_roots lets through; `kept` names the folders of
// roots left out; `notes` names the values that took their defaults and the
// roots left out. A file that cannot be used at all stops the run: a run on
// the defaults would index nothing and say nothing.
struct RunConfig {
  LoadedConfig loaded;
  std::vector<std::string> notes;
  std::vector<std::string> kept;
};

Result<RunConfig> command_config(const Args& args) {
  CheckedConfig read = check_config_file(args.option("config") ? *args.option("config")
                                                               : config_json_path());
  if (read.error) return Error(*read.error);
  RunConfig run{{std::move(read.config), read.state}, std::move(read.notes), {}};
  CheckedRoots checked = check_roots(run.loaded.config.roots);
  run.loaded.config.roots = std::move(checked.roots);
  run.notes.insert(run.notes.end(), checked.notes.begin(), checked.notes.end());
  run.kept = std::move(checked.kept);
  return run;
}

// Empties the write-ahead log when the run ends, however it ends: the
// request server keeps the database open, so the log would otherwise stay
// beside it at its largest. Best effort: a reader holding on past the busy
// time-out leaves it for the next run.
struct LogCheckpointAtEnd {
  Store& store;
  ~LogCheckpointAtEnd() { (void)checkpoint_log(store); }
};

void emit_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) emit_line({{"event", "note"}, {"note", note}});
}

// The index run shares the machine with whatever the user is doing, so it
// runs at background priority, and so do the readers' child programs. A
// refusal only leaves the run at normal priority.
void start_in_background() { (void)lower_priority_for_background(); }

void start_control_reader(const Args& args, const IndexJob& job) {
  if (args.flag("detached")) return;
  std::thread(control_reader, job.pause, job.stop).detach();
}

void emit_nothing_to_do(bool stopped) {
  emit_line({{"event", "finished"}, {"indexed", 0}, {"failed", 0}, {"seconds", 0.0}, {"stopped", stopped}});
}

// The job's limits are IndexJob's defaults; flags stay those the job made.
void fill_job(IndexJob& job, Store& store, const Config& config) {
  job.store = &store;
  job.ocr = config.ocr;
}

// What both commands hand the update: the checked settings, the face
// tables' reset, and no passes yet.
IndexUpdate update_from(const RunConfig& run) {
  const Config& config = run.loaded.config;
  IndexUpdate update;
  update.roots = config.roots;
  update.rules = config.rules;
  update.trusted = run.loaded.state != ConfigFileState::invalid;
  update.kept = run.kept;
  update.on_reset = forget_face_scans;
  return update;
}

// The passes of an index run. The face and speech passes are optional: a
// failure is a note and the run goes on. Faces run only when both model
// files are in place.
std::vector<SidePass> index_passes(const Config& config) {
  std::vector<SidePass> passes;
  passes.push_back({"looks", false, [](Store& store, const std::atomic<bool>& stop) -> Status {
                      auto looked = looks_pass(store, stop);
                      if (!looked) return looked.error();
                      return {};
                    }});
  if (config.faces)
    passes.push_back({"faces", true, [](Store& store, const std::atomic<bool>& stop) -> Status {
                        if (!face_models_present(models_dir())) return {};
                        auto scanned = face_scan(store, stop);
                        if (!scanned) return scanned.error();
                        return {};
                      }});
  if (config.speech)
    passes.push_back({"speech", true, [](Store& store, const std::atomic<bool>& stop) -> Status {
                        auto heard = speech_pass(store, stop);
                        if (!heard) return heard.error();
                        return {};
                      }});
  return passes;
}

// The engine for the run; index announces its loading, touch does not.
std::function<Result<Embedder>()> engine_opener(const Config& config, bool announce) {
  return [device = config.device, announce]() -> Result<Embedder> {
    if (announce) emit_line({{"event", "loading"}});
    auto engine = open_embedder(false, gpu_wanted(device));
    if (!engine) return engine.error();
    if (announce) emit_line({{"event", "loaded"}, {"gpu", engine->gpu}, {"backends", backend_names()}});
    return engine;
  };
}

// The update's end as the commands print it: the index run printed its own
// lines; otherwise "finished" says nothing was read.
Status report_end(const Result<UpdateEnd>& end) {
  if (!end) return end.error();
  if (*end != UpdateEnd::read) emit_nothing_to_do(*end == UpdateEnd::stopped_in_walk);
  return {};
}

// What both commands hold while their run lasts, opened in the order that
// keeps a refused run from reading or marking anything: the lock first, then
// the settings, the readers module, the stop signals and the store. Members
// end in reverse: the log is emptied before the store closes, the lock
// released last.
struct OpenedRun {
  IndexRunLock lock;
  RunConfig run;
  IndexJob job;
  std::optional<Store> store;
  std::optional<LogCheckpointAtEnd> checkpoint;
  bool reset = false;  // the stored vectors were dropped for another model version
};

Status open_run(const Args& args, OpenedRun& opened) {
  // Before anything else: a second run is refused before it has read or
  // marked anything of the run under way.
  auto lock = take_index_run_lock(db_path_option(args));
  if (!lock) return lock.error();
  opened.lock = std::move(*lock);
  auto settings = command_config(args);
  if (!settings) return settings.error();
  opened.run = std::move(*settings);
  // Every file the run reads goes through the readers module: a run that
  // cannot have it stops here, before it has touched the index.
  if (auto readers = readers::open(); !readers) return readers.error();
  start_in_background();
  // The application sends pause, resume and stop to every index run; the
  // store's opening may be long (an earlier layout's fill), so both are
  // heard from before it.
  watch_for_sigterm(db_path_option(args), opened.job.stop);
  start_control_reader(args, opened.job);
  auto store = open_store(db_path_option(args));
  if (!store) return store.error();
  opened.store.emplace(std::move(*store));
  opened.checkpoint.emplace(*opened.store);
  fill_job(opened.job, *opened.store, opened.run.loaded.config);
  auto reset = ensure_vector_source(*opened.store, vector_source_text());
  if (!reset) return reset.error();
  opened.reset = *reset;
  return {};
}

// Opens the run, lets the command shape the update and its hooks (shape is
// called with the opened run, the update and the hooks), and runs it; the
// engine announces its loading when announce is set.
template <class Shape>
Status run_update(const Args& args, bool announce, Shape&& shape) {
  OpenedRun opened;
  if (Status status = open_run(args, opened); !status) return status;
  IndexUpdate update = update_from(opened.run);
  UpdateHooks hooks;
  hooks.open_engine = engine_opener(opened.run.loaded.config, announce);
  hooks.marks_settled = own_in_flight_marks;
  shape(opened, update, hooks);
  return report_end(update_index(opened.job, update, hooks));
}

}  // namespace

Status run_index(const Args& args) {
  return run_update(args, true, [](const OpenedRun& opened, IndexUpdate& update, UpdateHooks& hooks) {
    if (opened.reset)
      emit_line({{"event", "reset"}, {"reason", "the index was made by another model version"}});
    update.passes = index_passes(opened.run.loaded.config);
    hooks.walking = [&notes = opened.run.notes] {
      emit_line({{"event", "crawling"}});
      emit_notes(notes);
    };
    hooks.synced = [](const Scan& scan, const SyncCounts& synced) {
      emit_line({{"event", "crawled"},
                 {"files", static_cast<std::int64_t>(scan.files.size())},
                 {"added", synced.added},
                 {"changed", synced.changed},
                 {"removed", synced.removed},
                 {"cloud_only", scan.cloud_only},
                 {"datasets", scan.datasets}});
    };
    hooks.pass_failed = [](const std::string& pass, const Error& failure) {
      emit_line({{"event", "note"}, {"note", pass + ": " + failure.text()}});
    };
  });
}

Status run_touch(const Args& args) {
  return run_update(args, false, [&args](const OpenedRun& opened, IndexUpdate& update, UpdateHooks&) {
    emit_notes(opened.run.notes);
    update.touched = args.positional;
  });
}

}  // namespace quenzo
