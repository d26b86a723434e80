// The index run: the two-pass loop that reads every pending file, then reads
// on every partial one, storing each result and printing one event line per
// file ("started", "file"/"failed", "deepening", "finished"). Runs on the
// caller's thread with the job's Store; only the job's flags are shared with
// the control reader. A reading failure is the file's own (stored, reported,
// the run goes on); a store failure ends the run at once and is returned.
//
// Two faults mended: a file whose reading is cut short by "stop" is left as
// it was (pending or partial) and counted nowhere, though a long file's
// deepening keeps each step it finished (kDeepeningStep), so the next run
// goes on from the last; and a file whose reading
// killed the process is marked failed with "reading it stopped the indexer"
// when the next run starts, found by the in-flight mark written before each
// reading (in_flight.h: the index and touch commands spare it once first).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "core/store/file_table.h"
#include "core/index/job.h"

namespace quenzo {

// How one file is read in one pass; the indexer's own reader is index_file.
using FileReader = std::function<Result<FileResult>(const IndexJob&, const FileRow&, Pass)>;

struct RunCounters {
  std::uint64_t indexed = 0;
  std::uint64_t failed = 0;
  bool stopped = false;
};

Result<RunCounters> run_index_pass(const IndexJob& job, const FileReader& read);

}  // namespace quenzo
