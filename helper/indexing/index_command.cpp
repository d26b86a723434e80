#include "helper/indexing/index_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "core/settings/config.h"
#include "core/settings/config_check.h"
#include "core/base/emit.h"
#include "core/store/file_table.h"
#include "core/index/control.h"
#include "core/index/index_file.h"
#include "core/index/hash.h"
#include "core/index/in_flight.h"
#include "core/index/roots.h"
#include "core/index/run.h"
#include "core/index/insight.h"
#include "core/store/meta.h"
#include "core/store/run_lock.h"
#include "core/settings/paths.h"
#include "core/index/walk.h"
#include "core/readers/module/readers.h"
#include "faces/face_models.h"
#include "faces/face_scan.h"
#include "faces/face_tables.h"
#include "helper/common/engines.h"
#include "helper/indexing/term_signal.h"
#include "helper/speech/pass.h"
#include "helper/common/shared.h"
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

bool under_kept(const std::string& path, const std::vector<std::string>& kept) {
  for (const std::string& k : kept) {
    if (path == k || (path.starts_with(k) && (k.ends_with('/') || path[k.size()] == '/'))) return true;
  }
  return false;
}

// What a sync must not take for deleted: folders that could not be read,
// and those of roots left out by the settings check.
std::vector<std::string> keep_list(const Scan& scan, const RunConfig& run) {
  std::vector<std::string> keep = scan.unreadable;
  keep.insert(keep.end(), run.kept.begin(), run.kept.end());
  return keep;
}

void start_control_reader(const Args& args, const IndexJob& job) {
  if (args.flag("detached")) return;
  std::thread(control_reader, job.pause, job.stop).detach();
}

// The configured roots whose rows a sync keeps: those that cannot be
// reached. Probed only when the sync may remove rows at all, and before it
// takes the write lock, so a hung share holds no other writer back.
std::vector<std::string> roots_away(const Config& config, bool trusted) {
  if (!trusted) return {};
  std::vector<std::string> paths;
  for (const Root& r : config.roots) paths.push_back(r.path);
  return unreachable_roots(paths);
}

void emit_nothing_to_do(bool stopped) {
  emit_line({{"event", "finished"}, {"indexed", 0}, {"failed", 0}, {"seconds", 0.0}, {"stopped", stopped}});
}

// The job's limits are IndexJob's defaults; flags stay those the job made.
void fill_job(IndexJob& job, Store& store, const Config& config) {
  job.store = &store;
  job.ocr = config.ocr;
}

// Opens the engine and runs both passes; the engine lives for the run only.
Status index_pending(IndexJob& job, const Config& config, bool announce) {
  if (announce) emit_line({{"event", "loading"}});
  auto engine = open_embedder(false, gpu_wanted(config.device));
  if (!engine) return engine.error();
  if (announce) emit_line({{"event", "loaded"}, {"gpu", engine->gpu}, {"backends", backend_names()}});
  job.embedder = &*engine;
  if (Status st = spare_in_flight_once(*job.store); !st) return st;
  // Settled here (the run would do it first thing) so that from now on any
  // mark is this process's own, for SIGTERM to clear.
  if (Status st = settle_in_flight(*job.store); !st) {
    settle_after_run(*job.store, false);  // as when the run fails there
    return st;
  }
  own_in_flight_marks();
  auto run = run_index_pass(job, index_file);
  job.embedder = nullptr;
  settle_after_run(*job.store, run.ok());
  if (!run) return run.error();
  return {};
}

// The face and speech passes are optional: a failure is a note and the run
// goes on. Faces run only when both model files are in place.
void run_optional_passes(Store& store, const Config& config, const std::atomic<bool>& stop) {
  if (config.faces && face_models_present(models_dir())) {
    auto scanned = face_scan(store, stop);
    if (!scanned) emit_line({{"event", "note"}, {"note", "faces: " + scanned.error().text()}});
  }
  if (config.speech) {
    auto heard = speech_pass(store, stop);
    if (!heard) emit_line({{"event", "note"}, {"note", "speech: " + heard.error().text()}});
  }
}

Result<bool> anything_to_index(Store& store) {
  auto counts = index_counts(store);
  if (!counts) return counts.error();
  return counts->pending != 0 || counts->partial != 0;
}

// The content hash that tells a file whose time alone moved from a changed
// one. Once the run is stopped it gives none, so such files go back to be
// read as changed ones do, and a stop is not held up hashing the rest.
ContentHasher hash_unless_stopped(const IndexJob& job) {
  return [&job](const std::string& path, std::int64_t size) -> std::optional<std::string> {
    if (job.stopped()) return std::nullopt;
    return content_hash(path, size);
  };
}

Status walk_and_sync(Store& store, const RunConfig& run, const IndexJob& job, Scan& scan) {
  const LoadedConfig& loaded = run.loaded;
  scan = walk_roots(loaded.config.roots, loaded.config.rules, *job.stop);
  if (job.stopped()) return {};
  bool trusted = loaded.state != ConfigFileState::invalid;
  auto synced = sync_scan(store, roots_away(loaded.config, trusted), scan.files, trusted,
                          keep_list(scan, run), hash_unless_stopped(job), forget_face_scans);
  if (!synced) return synced.error();
  return {};
}

}  // namespace

Status run_index(const Args& args) {
  // Before anything else: a second run is refused before it has read or
  // marked anything of the run under way.
  auto lock = take_index_run_lock(db_path_option(args));
  if (!lock) return lock.error();
  auto settings = command_config(args);
  if (!settings) return settings.error();
  // Every file the run reads goes through the readers module: a run that
  // cannot have it stops here, before it has touched the index.
  if (auto readers = readers::open(); !readers) return readers.error();
  start_in_background();
  const RunConfig& run = *settings;
  const LoadedConfig& loaded = run.loaded;
  const Config& config = loaded.config;
  IndexJob job;
  watch_for_sigterm(db_path_option(args), job.stop);
  start_control_reader(args, job);
  auto store = open_store(db_path_option(args));
  if (!store) return store.error();
  LogCheckpointAtEnd checkpoint{*store};
  fill_job(job, *store, config);

  auto reset = ensure_vector_source(*store, vector_source_text());
  if (!reset) return reset.error();
  if (*reset) emit_line({{"event", "reset"}, {"reason", "the index was made by another model version"}});

  emit_line({{"event", "crawling"}});
  emit_notes(run.notes);
  Scan scan = walk_roots(config.roots, config.rules, *job.stop);
  if (job.stopped()) {
    emit_nothing_to_do(true);
    return {};
  }
  bool trusted = loaded.state != ConfigFileState::invalid;
  auto synced = sync_scan(*store, roots_away(config, trusted), scan.files, trusted,
                          keep_list(scan, run), hash_unless_stopped(job), forget_face_scans);
  if (!synced) return synced.error();
  emit_line({{"event", "crawled"},
             {"files", static_cast<std::int64_t>(scan.files.size())},
             {"added", synced->added},
             {"changed", synced->changed},
             {"removed", synced->removed},
             {"cloud_only", scan.cloud_only},
             {"datasets", scan.datasets}});
  auto looked = looks_pass(*store, *job.stop);
  if (!looked) return looked.error();
  run_optional_passes(*store, config, *job.stop);

  auto todo = anything_to_index(*store);
  if (!todo) return todo.error();
  if (!*todo) {
    emit_nothing_to_do(false);
    return {};
  }
  return index_pending(job, config, true);
}

Status run_touch(const Args& args) {
  auto lock = take_index_run_lock(db_path_option(args));
  if (!lock) return lock.error();
  auto settings = command_config(args);
  if (!settings) return settings.error();
  // Every file the run reads goes through the readers module: a run that
  // cannot have it stops here, before it has touched the index.
  if (auto readers = readers::open(); !readers) return readers.error();
  start_in_background();
  const RunConfig& run = *settings;
  const LoadedConfig& loaded = run.loaded;
  const Config& config = loaded.config;
  const bool trusted = loaded.state != ConfigFileState::invalid;
  auto store = open_store(db_path_option(args));
  if (!store) return store.error();
  LogCheckpointAtEnd checkpoint{*store};
  IndexJob job;
  fill_job(job, *store, config);
  watch_for_sigterm(db_path_option(args), job.stop);
  // The application sends pause, resume and stop to every index run.
  start_control_reader(args, job);
  auto reset = ensure_vector_source(*store, vector_source_text());
  if (!reset) return reset.error();
  emit_notes(run.notes);

  bool walk_needed = false;
  for (const std::string& path : args.positional) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // Only a path that is really not there loses its rows; a permission
      // or I/O error says nothing about the file.
      if (errno == ENOENT || errno == ENOTDIR) {
        auto removed = remove_folder(*store, path);
        if (!removed) return removed.error();
      }
      // Too long for the system to look at whole: the walk reaches it a
      // folder at a time, and lists it for the run to fail with the reason.
      if (errno == ENAMETOOLONG) walk_needed = true;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      walk_needed = true;
      continue;
    }
    // A link is judged as the walk judges it: never followed, so left out.
    PathCheck check = path_in_roots(path, config.roots, config.rules);
    if (check.state == PathState::indexed) {
      auto up = upsert_file(*store, check.file, hash_unless_stopped(job), forget_face_scans);
      if (!up) return up.error();
    } else if (check.state == PathState::left_out && trusted && !under_kept(path, run.kept)) {
      auto removed = remove_file(*store, path);
      if (!removed) return removed.error();
    } else if (check.state == PathState::gone) {
      auto removed = remove_folder(*store, path);
      if (!removed) return removed.error();
    }
  }
  if (walk_needed) {
    Scan scan;
    if (Status st = walk_and_sync(*store, run, job, scan); !st) return st;
  }
  auto todo = anything_to_index(*store);
  if (!todo) return todo.error();
  if (!*todo) {
    emit_nothing_to_do(false);
    return {};
  }
  return index_pending(job, config, false);
}

}  // namespace quenzo
