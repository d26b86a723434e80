// SIGTERM in the index and touch commands. The application ends a worker it
// stops (at quit, once the run's grace for "stop" is over) with SIGTERM
// before SIGKILL, and a run stopped from outside must not count against the
// file it was reading. The handler sets the job's stop flag, so the run
// stops as on "stop": what it read is kept, the file it was reading stays as
// it was, the write-ahead log is emptied and the lock released, and the
// process exits with code 0. A run still held after half a second (a
// reading inside a hung tool) is ended by a thread of its own: it clears the
// in-flight mark and its note and empties the log on a connection of its
// own, then ends the process by SIGTERM. SIGKILL keeps its meaning: nothing
// runs, and the mark counts as the end of that reading.
#pragma once

#include <string>

#include "core/index/job.h"

namespace quenzo {

// Installs the handler and starts the thread; once per process. Marks in
// the store now belong to an earlier process and are left alone.
void watch_for_sigterm(const std::string& db_path, SharedFlag stop);

// From here on every in-flight mark in the store is this process's own, so
// SIGTERM clears it: call once the marks of earlier processes are settled.
void own_in_flight_marks();

}  // namespace quenzo
