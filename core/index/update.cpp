#include "core/index/update.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/index/hash.h"
#include "core/index/in_flight.h"
#include "core/index/index_file.h"
#include "core/store/meta.h"

namespace quenzo {

namespace {

bool under_kept(const std::string& path, const std::vector<std::string>& kept) {
  for (const std::string& k : kept) {
    if (path == k || (path.starts_with(k) && (k.ends_with('/') || path[k.size()] == '/'))) return true;
  }
  return false;
}

// What a sync must not take for deleted: folders that could not be read,
// and those of roots left out by the settings check.
std::vector<std::string> keep_list(const Scan& scan, const IndexUpdate& update) {
  std::vector<std::string> keep = scan.unreadable;
  keep.insert(keep.end(), update.kept.begin(), update.kept.end());
  return keep;
}

// The configured roots whose rows a sync keeps: those that cannot be
// reached. Probed only when the sync may remove rows at all, and before it
// takes the write lock, so a hung share holds no other writer back.
std::vector<std::string> roots_away(const IndexUpdate& update) {
  if (!update.trusted) return {};
  std::vector<std::string> paths;
  for (const Root& r : update.roots) paths.push_back(r.path);
  return unreachable_roots(paths);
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

struct Synced {
  Scan scan;
  SyncCounts counts;
};

// The walk of every root and its sync; nothing when the stop flag ended the
// walk, which then applies nothing.
Result<std::optional<Synced>> walk_and_sync(const IndexJob& job, const IndexUpdate& update) {
  Synced done;
  done.scan = walk_roots(update.roots, update.rules, *job.stop);
  if (job.stopped()) return std::optional<Synced>();
  auto synced = sync_scan(*job.store, roots_away(update), done.scan.files, update.trusted,
                          keep_list(done.scan, update), hash_unless_stopped(job), update.on_reset);
  if (!synced) return synced.error();
  done.counts = *synced;
  return std::optional<Synced>(std::move(done));
}

// One touched path's rows brought in line with the disk; true when the path
// needs a walk of every root to be applied.
Result<bool> apply_touched(const IndexJob& job, const IndexUpdate& update, const std::string& path) {
  Store& store = *job.store;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    const int failure = errno;
    // Only a path that is really not there loses its rows; a permission
    // or I/O error says nothing about the file.
    if (failure == ENOENT || failure == ENOTDIR) {
      auto removed = remove_folder(store, path);
      if (!removed) return removed.error();
    }
    // Too long for the system to look at whole: the walk reaches it a
    // folder at a time, and lists it for the run to fail with the reason.
    return failure == ENAMETOOLONG;
  }
  if (S_ISDIR(st.st_mode)) return true;
  // A link is judged as the walk judges it: never followed, so left out.
  PathCheck check = path_in_roots(path, update.roots, update.rules);
  if (check.state == PathState::indexed) {
    auto up = upsert_file(store, check.file, hash_unless_stopped(job), update.on_reset);
    if (!up) return up.error();
  } else if (check.state == PathState::left_out && update.trusted && !under_kept(path, update.kept)) {
    auto removed = remove_file(store, path);
    if (!removed) return removed.error();
  } else if (check.state == PathState::gone) {
    auto removed = remove_folder(store, path);
    if (!removed) return removed.error();
  }
  return false;
}

// The files table in line with the disk; false when the stop flag ended the
// walk of every root.
Result<bool> sync_files(const IndexJob& job, const IndexUpdate& update, const UpdateHooks& hooks) {
  if (update.touched) {
    bool walk_needed = false;
    for (const std::string& path : *update.touched) {
      auto needs = apply_touched(job, update, path);
      if (!needs) return needs.error();
      walk_needed = walk_needed || *needs;
    }
    if (walk_needed) {
      // A stopped walk applies nothing; the index run then ends at once.
      auto synced = walk_and_sync(job, update);
      if (!synced) return synced.error();
    }
    return true;
  }
  if (hooks.walking) hooks.walking();
  auto synced = walk_and_sync(job, update);
  if (!synced) return synced.error();
  if (!*synced) return false;
  if (hooks.synced) hooks.synced((*synced)->scan, (*synced)->counts);
  return true;
}

Status side_passes(const IndexJob& job, const IndexUpdate& update, const UpdateHooks& hooks) {
  for (const SidePass& pass : update.passes) {
    Status ran = pass.run(*job.store, *job.stop);
    if (ran) continue;
    if (!pass.optional) return ran;
    if (hooks.pass_failed) hooks.pass_failed(pass.name, ran.error());
  }
  return {};
}

Result<bool> anything_to_read(Store& store) {
  auto counts = index_counts(store);
  if (!counts) return counts.error();
  return counts->pending != 0 || counts->partial != 0;
}

// The job's loan of the engine, ended however the reading ends.
struct EngineLoan {
  IndexJob& job;
  ~EngineLoan() { job.embedder = nullptr; }
};

// Opens the engine and runs both passes; the engine lives for the run only.
Status read_pending(IndexJob& job, const IndexUpdate& update, const UpdateHooks& hooks) {
  auto engine = hooks.open_engine();
  if (!engine) return engine.error();
  job.embedder = &*engine;
  EngineLoan loan{job};
  if (Status st = spare_in_flight_once(*job.store); !st) return st;
  // Settled here (the run would do it first thing) so that from now on any
  // mark is this process's own, for SIGTERM to clear.
  if (Status st = settle_in_flight(*job.store); !st) {
    settle_after_run(*job.store, false);  // as when the run fails there
    return st;
  }
  if (hooks.marks_settled) hooks.marks_settled();
  auto run = run_index_pass(job, update.read ? update.read : FileReader(index_file));
  settle_after_run(*job.store, run.ok());
  if (!run) return run.error();
  return {};
}

}  // namespace

Result<UpdateEnd> update_index(IndexJob& job, const IndexUpdate& update, const UpdateHooks& hooks) {
  auto went_on = sync_files(job, update, hooks);
  if (!went_on) return went_on.error();
  if (!*went_on) return UpdateEnd::stopped_in_walk;
  if (Status st = side_passes(job, update, hooks); !st) return st.error();
  auto todo = anything_to_read(*job.store);
  if (!todo) return todo.error();
  if (!*todo) return UpdateEnd::nothing_to_read;
  if (Status st = read_pending(job, update, hooks); !st) return st.error();
  return UpdateEnd::read;
}

}  // namespace quenzo
