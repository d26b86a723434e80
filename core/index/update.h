// update_index: one index or touch run in its order. The files table is
// brought in line with the disk (a walk of every root, or a touch's own
// paths with a walk only when one of them is a folder), the passes handed in
// run over the stored files, and when anything is pending or partial the
// engine is opened and the index run (run.h) reads it, the in-flight mark
// settled around it. What core cannot name is lent: the engine's opening,
// the face and speech passes, the face tables' reset. The caller is told of
// each step through the hooks and prints its own lines; the index run prints
// its own.
//
// Runs on the caller's thread with the job's Store; the job's flags may be
// set from other threads meanwhile. Returns the first failure of a step that
// ends the run (the store's, the walk's sync, a required pass, the engine's
// opening); what was written before it stays written.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/index/job.h"
#include "core/index/run.h"
#include "core/index/walk.h"
#include "core/settings/config.h"
#include "core/store/file_table.h"
#include "embed/embedder.h"

namespace quenzo {

// One pass over the stored files between the sync and the reading. A
// required pass's failure ends the update; an optional one's is told to
// pass_failed and the update goes on.
struct SidePass {
  std::string name;  // what a failure is told under ("faces")
  bool optional = false;
  std::function<Status(Store& store, const std::atomic<bool>& stop)> run;
};

// What one update does.
struct IndexUpdate {
  std::vector<Root> roots;  // as the settings check let them through
  Custom rules;
  bool trusted = false;           // the settings were read: rows may be removed
  std::vector<std::string> kept;  // folders of roots left out: their rows stay
  // A touch run's paths, applied one by one in order; none walks every root.
  std::optional<std::vector<std::string>> touched;
  std::vector<SidePass> passes;  // in order, after the sync
  ResetHook on_reset;            // what other tables let go of a file reset to pending
  FileReader read;               // how each file is read; none is index_file
};

// What the caller is told on the way; every hook but open_engine may be empty.
struct UpdateHooks {
  // Before the walk of every root, and after its sync; a touch run's walk
  // is silent.
  std::function<void()> walking;
  std::function<void(const Scan& scan, const SyncCounts& synced)> synced;
  std::function<void(const std::string& pass, const Error& failure)> pass_failed;
  // Opens the engine for the reading; the update frees it when the run ends.
  std::function<Result<Embedder>()> open_engine;
  // Once the marks of earlier processes are settled: from then on every
  // in-flight mark in the store is this process's own.
  std::function<void()> marks_settled;
};

// How an update ended, when it did not fail.
enum class UpdateEnd {
  stopped_in_walk,  // the stop flag ended the walk of every root; nothing applied
  nothing_to_read,  // no file pending or partial after the passes
  read,             // the index run ran (stopped or not: it said so itself)
};

// The job lends its Store and flags and holds the engine for the run; its
// store must be set. A touch run's walk cut short by the stop flag applies
// nothing and the update goes on: the index run then ends at once.
Result<UpdateEnd> update_index(IndexJob& job, const IndexUpdate& update, const UpdateHooks& hooks);

}  // namespace quenzo
