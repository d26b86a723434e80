// The in-flight mark around one index run of the index and touch commands.
// The run marks the file it reads and, at its start, fails a file still
// marked as the one whose reading ended the last process. But the worker is
// also ended from outside mid-file (the application quitting kills it, so
// does a shutdown or a power cut), which says nothing about the file; and a
// run that ends on a store failure leaves its mark behind though nothing
// crashed. So a file found marked is read once more, and is left for the run
// to fail only when it is found marked twice in a row. Same thread as the
// run's Store; failures are the database's own messages.
#pragma once

#include "core/base/error.h"
#include "core/store/store.h"

namespace quenzo {

inline constexpr const char* kInFlightOnceKey = "indexing_file_once";

// Before the run: a file marked for the first time is unmarked and noted,
// so the run reads it again instead of failing it.
Status spare_in_flight_once(Store& store);

// After the run, best effort: a run that returned (whole or stopped) clears
// the note; one that failed in the store clears its own mark.
void settle_after_run(Store& store, bool run_returned);

}  // namespace quenzo
