// The control reader: reads "pause", "resume" and "stop" lines (white space
// around them ignored, lower case only; other lines ignored) and sets the
// job's flags. It ends at "stop", at end of input or on a read error, and on
// leaving clears pause and sets stop, so closing the input stops the run.
// Runs on a thread of its own; the flags are the only shared state.
#pragma once

#include <cstdio>

#include "core/index/job.h"

namespace quenzo {

// Reads `in` until it ends; holds the stream's lock for its whole life.
void control_reader_from(std::FILE* in, SharedFlag pause, SharedFlag stop);

// control_reader_from(stdin, ...).
void control_reader(SharedFlag pause, SharedFlag stop);

}  // namespace quenzo
