#include "core/index/run.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/emit.h"
#include "core/index/hash.h"
#include "core/index/in_flight.h"
#include "core/index/names.h"
#include "core/store/meta.h"

namespace quenzo {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  auto d = Clock::now() - start;
  if (d.count() < 0) return 0.0;
  return std::chrono::duration<double>(d).count();
}

struct PassState {
  const IndexJob& job;
  const FileReader& read;
  Pass pass;
  RunCounters& counters;
  std::int64_t kept = 0;              // segments of the file's steps kept so far
  std::optional<Error> step_failure;  // the store's, when keeping a step failed
};

// The job as one file's reading sees it: its steps become "step" lines, at
// most one per step_every, so a long file shows how far it has got while a
// short one says nothing.
IndexJob job_for_file(const IndexJob& job, const FileRow& row, Clock::time_point start) {
  IndexJob file_job = job;
  auto last = std::make_shared<Clock::time_point>(start);
  file_job.step = [last, every = job.step_every, path = row.path,
                   kind = std::string(file_kind_name(row.kind))](std::int64_t done, std::int64_t total) {
    auto now = Clock::now();
    if (now - *last < every || total <= 0) return;
    *last = now;
    emit_line({{"event", "step"},
               {"path", path},
               {"kind", kind},
               {"done", std::clamp<std::int64_t>(done, 0, total)},
               {"total", total}});
  };
  return file_job;
}

// The row's info with the result's keys set over it.
nlohmann::json merged_info(const FileRow& row, const FileResult& r) {
  nlohmann::json info = row.info.is_object() ? row.info : nlohmann::json::object();
  if (r.info.is_object())
    for (auto it = r.info.begin(); it != r.info.end(); ++it) info[it.key()] = it.value();
  return info;
}

// The deepening's steps, each in one transaction of its own: appended, the
// file left partial at the place reached, its hash kept.
StepKeeper step_keeper(PassState& s) {
  return [&s](const FileRow& row, FileResult& step) -> Status {
    Status stored = replace_segments(*s.job.store, row.id, file_name_text(row.path), step.segments,
                                     merged_info(row, step), FileState::partial, step.progress, std::nullopt, false);
    if (!stored) {
      s.step_failure = stored.error();
      return stored;
    }
    s.kept += static_cast<std::int64_t>(step.segments.size());
    return {};
  };
}

Status store_failure(PassState& s, const FileRow& row, const std::string& text) {
  if (s.pass == Pass::first) return mark_failed(*s.job.store, row.id, text);
  // A deepening failure keeps the first reading searchable.
  return s.job.store->run("UPDATE files SET state = 'done', error = ? WHERE id = ?", text, row.id);
}

Status process_file(PassState& s, const FileRow& row, std::int64_t done, std::int64_t total) {
  Store& store = *s.job.store;
  auto start = Clock::now();
  if (Status st = mark_in_flight(store, row.id); !st) return st;
  // Hashed before it is read: a later sync keeps a file's rows when its hash
  // is still this one, so the hash must never be of bytes newer than those
  // read (a file rewritten in between then simply differs and is read again).
  std::optional<std::string> hash;
  if (s.pass == Pass::first) hash = content_hash(row.path, row.size);
  s.kept = 0;
  s.step_failure.reset();
  Result<FileResult> result = s.read(job_for_file(s.job, row, start), row, s.pass);
  if (s.step_failure) return *s.step_failure;
  if (!result) {
    // Cut short by "stop": the file keeps its state and is read again next
    // run; it is neither stored as failed nor counted.
    if (s.job.stopped()) return clear_in_flight(store);
    std::string text = result.error().text();
    if (Status st = store_failure(s, row, text); !st) return st;
    if (Status st = clear_in_flight(store); !st) return st;
    ++s.counters.failed;
    emit_line({{"event", "failed"}, {"path", row.path}, {"error", text}, {"done", done}, {"total", total}});
    return {};
  }
  FileResult& r = *result;
  nlohmann::json info = merged_info(row, r);
  std::optional<std::string_view> hash_view;
  if (hash) hash_view = *hash;
  Status stored = replace_segments(store, row.id, file_name_text(row.path), r.segments, info,
                                   r.partial ? FileState::partial : FileState::done, r.partial ? r.progress : 0,
                                   hash_view, s.pass == Pass::first);
  if (!stored) return stored;
  if (Status st = clear_in_flight(store); !st) return st;
  ++s.counters.indexed;
  emit_line({{"event", "file"},
             {"path", row.path},
             {"kind", std::string(file_kind_name(row.kind))},
             {"done", done},
             {"total", total},
             {"seconds", seconds_since(start)},
             {"segments", s.kept + static_cast<std::int64_t>(r.segments.size())}});
  return {};
}

// One pass over the files in `state`; false when the stop flag ended it.
Result<bool> run_pass(PassState& s, FileState state, std::int64_t batch,
                      std::int64_t count) {
  std::int64_t done = 0;
  for (;;) {
    auto rows = next_batch(*s.job.store, state, batch);
    if (!rows) return rows.error();
    if (rows->empty()) return true;
    for (const FileRow& row : *rows) {
      while (s.job.paused() && !s.job.stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (s.job.stopped()) return false;
      ++done;
      if (Status st = process_file(s, row, done, std::max(count, done)); !st) return st.error();
    }
    // A stop mid-file leaves that file in this state: without this check the
    // next fetch would hand it out again.
    if (s.job.stopped()) return false;
  }
}

}  // namespace

Result<RunCounters> run_index_pass(const IndexJob& job, const FileReader& read) {
  auto start = Clock::now();
  RunCounters counters;
  if (Status st = settle_in_flight(*job.store); !st) return st.error();
  auto counts = index_counts(*job.store);
  if (!counts) return counts.error();
  emit_line({{"event", "started"}, {"total", counts->pending}});

  PassState first{job, read, Pass::first, counters};
  // Batches of 64 pending and 16 partial rows: the fixed sizes the run's
  // design gives.
  auto went_on = run_pass(first, FileState::pending, 64, counts->pending);
  if (!went_on) return went_on.error();
  if (*went_on) {
    auto after = index_counts(*job.store);
    if (!after) return after.error();
    if (after->partial != 0) emit_line({{"event", "deepening"}, {"total", after->partial}});
    IndexJob deepening = job;
    PassState deep{deepening, read, Pass::deep, counters};
    deepening.keep_step = step_keeper(deep);
    went_on = run_pass(deep, FileState::partial, 16, after->partial);
    if (!went_on) return went_on.error();
  }
  counters.stopped = !*went_on;
  emit_line({{"event", "finished"},
             {"indexed", counters.indexed},
             {"failed", counters.failed},
             {"seconds", seconds_since(start)},
             {"stopped", counters.stopped}});
  return counters;
}

}  // namespace quenzo
