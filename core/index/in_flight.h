// The in-flight mark: the file an index run is reading, kept in the meta
// table before each reading so that it outlives a process that dies there.
// A native reader (Poppler, a picture decoder) can crash the worker, and one
// bad file must not crash every later run. But a process also ends mid-file
// for reasons that say nothing of the file (the application quitting kills
// it, so do a shutdown and a power cut), and a run that ends on a store
// failure leaves its mark behind though nothing crashed. So a file is failed
// only by two runs: a file found marked at the start of a run is read once
// more (the mark moves to a note), and is marked failed with kCrashedText
// when it is found marked at the start of the next run too. A run that the
// application stops (SIGTERM) clears its mark and the note, so a stop never
// counts against a file.
//
// Every call uses the caller's Store on its thread; failures are the
// database's own messages.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "core/store/store.h"

namespace quenzo {

inline constexpr const char* kInFlightKey = "indexing_file";          // the file being read
inline constexpr const char* kInFlightOnceKey = "indexing_file_once";  // found marked once
inline constexpr const char* kCrashedText = "reading it stopped the indexer";

// Around each reading: the file's id before it, nothing after it.
Status mark_in_flight(Store& store, std::int64_t file_id);
Status clear_in_flight(Store& store);

// Before a run (index and touch commands): a file marked for the first time
// is unmarked and noted, so the run reads it again instead of failing it; a
// file marked and noted alike was marked at the end of two processes in a
// row, and keeps its mark for settle_in_flight.
Status spare_in_flight_once(Store& store);

// A file still marked becomes failed with kCrashedText; the mark is then
// cleared. Every run does this first.
Status settle_in_flight(Store& store);

// After a run, best effort: a run that returned (whole or stopped) clears
// the note; one that failed in the store clears its own mark.
void settle_after_run(Store& store, bool run_returned);

// What a run stopped from outside leaves: neither the mark nor the note, in
// one statement (the caller may be short of time).
Status clear_in_flight_marks(Store& store);

}  // namespace quenzo
