// debounce_changes: the batching thread's body. Every batch_period, while
// no index run goes: once the pending paths have been quiet for
// batch_settle and no waiting reason holds (the power state is read again
// on every such tick), it takes them all and asks start_index_run for a
// "touch" run of them, or a full run with 151 or more paths or a weight
// (bytes + 3 per path) of 20001 or more. With nothing pending, a run that
// waited for mains power is asked for again once the power is back. A run
// that waited for the model is asked for (a full run) once both model
// files are there, however they came. After
// a run refused because another process's run held the index, it starts
// nothing until that run's lock is free, then asks again for the refused
// full run, or hands over the kept paths as usual. Runs until App's
// batch_ending is set.
#pragma once

#include <string>
#include <vector>

#include "app/core/app.h"

namespace quenzo {

// A batch goes to the touch run as its arguments, one path each. The two
// bounds say when a batch counts as a large change, which goes as a full
// run instead (its walk takes the changed paths in too): more than 150
// paths, or a weight over 20,000, the weight being each path's UTF-8 bytes
// plus 3, a fixed charge per argument, so many short paths weigh more than
// their bytes alone.
inline constexpr std::size_t kMostTouchPaths = 150;
inline constexpr std::size_t kMostTouchWeight = 20000;

// Whether a batch of these paths goes as a full run.
bool batch_needs_full_run(const std::vector<std::string>& paths);

void debounce_changes(App& app);

// One tick of the thread (tests drive it directly).
void batch_tick(App& app);

// Starts the thread on App's thread group.
void start_batching(App& app);

}  // namespace quenzo
