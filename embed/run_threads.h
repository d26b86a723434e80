// How many of an engine's threads one run of the model uses: all of them on
// an idle machine, but no more than the processors that other runnable
// threads leave free, and at least one. A thread that waits in llama.cpp for
// a peer the system has not scheduled spins, so on a busy machine extra
// threads only burn the time other programs wait for. Safe from any thread.
#pragma once

#include <cstdint>

namespace quenzo {

// The rule: `most` threads, cut to the processors not taken by the `running`
// runnable threads of the system minus the calling one; processors 0 or
// running 0 mean unknown and give `most`. most must be at least 1.
int32_t threads_for_run(int32_t most, unsigned processors, unsigned running);

// The rule for this moment: the processors this process may use and the
// system's runnable threads from /proc/loadavg; `most` when either is unknown.
int32_t threads_for_run_now(int32_t most);

// For a count that stays fixed once chosen (the picture and sound encoders
// take theirs when they load): the most that a few looks over a fiftieth of
// a second give, so one moment's burst does not decide it.
int32_t threads_for_run_lately(int32_t most);

}  // namespace quenzo
