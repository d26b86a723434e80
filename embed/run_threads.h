// How many of an engine's threads one run of the model uses: all of them on
// an idle machine, but no more than the processors of the calling thread's
// affinity mask that other programs leave idle, nor than the CPU quota of the
// process's cgroups, and at least one. Every step of a run waits for its
// slowest thread, so on a busy machine a thread the system has not scheduled
// holds up the others while they wait, and extra threads only take time
// other programs need. Work on processors
// outside the mask is not counted: the process cannot run there, and others
// busy there take nothing from it. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/processors.h"

namespace quenzo {

// What one run's count is chosen from.
struct ProcessorLoad {
  unsigned processors = 0;  // in the affinity mask; 0: unknown
  double others = -1.0;     // processors' worth of other programs' work on them; negative: unknown
  double quota = 0.0;       // the cgroups' CPU quota in processors; 0: none
};

// The rule: `most` threads, cut to the mask's processors less what others use
// of them, and to the quota, each rounded to the nearest whole processor (a
// half up); at least 1. Unknown processors leave `most` (cut to the quota);
// an unknown use leaves the mask's count. A `most` below 1 gives 1.
int32_t threads_for_run(int32_t most, const ProcessorLoad& load);

// Whether others' work or the quota leaves the run fewer processors than it
// would take were they idle (`most`, or the mask's count when smaller), so
// its threads wait for peers the system has not scheduled: they should then
// give their processors away at once. A `most` below 2 never is.
bool run_contended(int32_t most, const ProcessorLoad& load);

// The threads worth waking for one run of `rows` input rows through a model
// of `weights` parameters: one for each kWorkPerThread row-weights of work
// (rounded up), at least 1, at most `most`. A query of a few words is far
// less work than what waking a thread and waiting for it at every step of
// the graph costs, so it runs on one thread; a batch of passages, or the
// same query through a model many times larger, takes all of them. The
// count never changes a vector: the engine's results are the same on any
// number of threads.
inline constexpr uint64_t kWorkPerThread = uint64_t{1} << 27;
int32_t threads_for_input(int32_t most, int64_t rows, uint64_t weights);

// One processor's counters from /proc/stat, in clock ticks.
struct ProcessorTimes {
  unsigned cpu = 0;   // the N of its "cpuN" line
  uint64_t busy = 0;  // user, nice, system, irq, softirq and steal
  uint64_t idle = 0;  // idle and iowait
};

// The "cpuN user nice system idle iowait irq softirq steal ..." lines of
// /proc/stat's text, in their order. The summed "cpu" line, other lines and
// lines without the first four counters are left out; missing later counters
// count 0.
std::vector<ProcessorTimes> parse_processor_times(std::string_view text);

// Processors' worth of other programs' work on `cpus` between two readings:
// the busy share of each one's ticks, summed, less `own` (this process's CPU
// time over the wall time between the readings: its threads run only on its
// mask), never below 0. Negative when no processor of `cpus` is in both.
double others_between(const std::vector<ProcessorTimes>& before,
                      const std::vector<ProcessorTimes>& after, const std::vector<unsigned>& cpus,
                      double own);


// The rule for this moment, for the calling thread's affinity mask. The use of
// its processors is taken since the previous reading (of any thread's call),
// however long ago, and over a fresh 20 ms slept through only when there is
// none yet or it is under 20 ms old; the figures of a reading under 100 ms
// old are used again for the same mask, so a call before every model run
// costs no more than a look at the mask, and a search after a quiet spell
// waits for no window.
// Unreadable counters leave the mask's count, an unreadable mask `most`.
// `contended`, when given, is set to run_contended for the same figures.
int32_t threads_for_run_now(int32_t most, bool* contended = nullptr);

// run_contended for a run of `threads` at this moment, from the same figures
// as threads_for_run_now (for a count fixed earlier: the encoders').
bool contended_now(int32_t threads);

// For a count that stays fixed once chosen (the picture and sound encoders
// take theirs when they load): the use over a fresh 40 ms slept through, so
// one moment's burst does not decide it.
int32_t threads_for_run_lately(int32_t most);

// With QUENZO_RUN_THREADS_LOG naming a file (read once per process), the two
// calls above append each count they give to it as a line "now N" or
// "lately N": a switch for benchmarks and diagnosis, not a setting for users.

}  // namespace quenzo
