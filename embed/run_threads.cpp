// Threads for one engine run (contract in run_threads.h).
#include "embed/run_threads.h"

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace quenzo {
namespace {

using Clock = std::chrono::steady_clock;

// The counters of /proc/stat move in ticks of a hundredth of a second: a
// window under two of them says little. A longer one, from a reading seconds
// old, is an average that the next run's fresh figures correct; waiting for a
// new window instead would delay every search that follows a quiet spell.
constexpr auto kShortest = std::chrono::milliseconds(20);
// Figures this young are used again: the engine asks before every run, and
// a run of a small input is far shorter than a window worth measuring.
constexpr auto kReuse = std::chrono::milliseconds(100);
// The window of a count that stays fixed once chosen.
constexpr auto kSteady = std::chrono::milliseconds(40);

// Processors rounded to the nearest whole one, a half up.
int64_t whole(double processors) { return static_cast<int64_t>(std::floor(processors + 0.5)); }

// The calling thread's affinity mask.
struct Mask {
  cpu_set_t set;
  std::vector<unsigned> cpus;  // its processors
  bool known = false;
};

Mask this_mask() {
  Mask m;
  CPU_ZERO(&m.set);
  if (sched_getaffinity(0, sizeof m.set, &m.set) != 0) return m;
  for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &m.set)) m.cpus.push_back(cpu);
  }
  m.known = !m.cpus.empty();
  return m;
}

// The CPU seconds of all of this process's threads.
double process_seconds() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The processors' counters and this process's CPU time at one moment.
struct Reading {
  Clock::time_point at;
  double own = 0.0;                   // CPU seconds of this process
  std::vector<ProcessorTimes> times;  // empty when /proc/stat cannot be read
};

Reading read_now() {
  Reading r;
  r.at = Clock::now();
  r.own = process_seconds();
  r.times = parse_processor_times(read_small_file("/proc/stat", std::size_t{1} << 22));
  return r;
}

ProcessorLoad load_between(const Mask& mask, const Reading& a, const Reading& b) {
  ProcessorLoad load;
  load.processors = static_cast<unsigned>(mask.cpus.size());
  const double wall = std::chrono::duration<double>(b.at - a.at).count();
  if (wall > 0.0 && !a.times.empty() && !b.times.empty()) {
    load.others = others_between(a.times, b.times, mask.cpus, (b.own - a.own) / wall);
  }
  load.quota = processor_quota();
  return load;
}

// The latest reading and the figures made from it, shared by every caller.
struct Looks {
  std::mutex mutex;
  std::optional<Reading> last;
  bool has_figures = false;
  ProcessorLoad figures;
  cpu_set_t figures_mask;  // the mask the figures are for
  Clock::time_point figures_at;
};

Looks& looks() {
  // Never destroyed: engine threads may still ask while the process exits.
  static Looks* l = new Looks();
  return *l;
}

void keep(Looks& l, Reading reading, const Mask& mask, const ProcessorLoad& load) {
  l.figures = load;
  l.figures_mask = mask.set;
  l.figures_at = reading.at;
  l.has_figures = true;
  l.last = std::move(reading);
}

// Appends "kind n" to the file QUENZO_RUN_THREADS_LOG names, if any.
int32_t noted(const char* kind, int32_t n) {
  static const std::string path = [] {
    const char* v = std::getenv("QUENZO_RUN_THREADS_LOG");
    return std::string(v != nullptr ? v : "");
  }();
  if (path.empty()) return n;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return n;
  char line[48];
  const int length = std::snprintf(line, sizeof line, "%s %d\n", kind, n);
  if (length > 0) {
    ssize_t written = ::write(fd, line, static_cast<std::size_t>(length));
    (void)written;
  }
  ::close(fd);
  return n;
}

const ProcessorTimes* find_cpu(const std::vector<ProcessorTimes>& times, unsigned cpu) {
  if (cpu < times.size() && times[cpu].cpu == cpu) return &times[cpu];
  for (const ProcessorTimes& t : times) {
    if (t.cpu == cpu) return &t;
  }
  return nullptr;
}

}  // namespace

int32_t threads_for_run(int32_t most, const ProcessorLoad& load) {
  if (most < 1) return 1;
  int64_t n = most;
  if (load.processors > 0) {
    double room = load.processors;
    if (load.others >= 0.0) room -= std::min<double>(load.others, load.processors);
    n = std::min(n, whole(room));
  }
  // A thread past the quota only gets the whole group stopped at the end of
  // each period, its peers waiting for it at the next step.
  if (load.quota > 0.0) n = std::min(n, whole(load.quota));
  return static_cast<int32_t>(std::clamp<int64_t>(n, 1, most));
}

int32_t threads_for_input(int32_t most, int64_t rows, uint64_t weights) {
  if (most <= 1 || rows <= 0) return 1;
  // Weights in a model are far below 2^40 and rows below 2^20: no overflow.
  const uint64_t work = static_cast<uint64_t>(rows) * weights;
  const uint64_t wanted = (work + kWorkPerThread - 1) / kWorkPerThread;
  return static_cast<int32_t>(std::clamp<uint64_t>(wanted, 1, static_cast<uint64_t>(most)));
}

bool run_contended(int32_t most, const ProcessorLoad& load) {
  if (most <= 1) return false;
  int32_t room = most;
  if (load.processors > 0) room = std::min<int64_t>(room, load.processors);
  return threads_for_run(most, load) < room;
}

std::vector<ProcessorTimes> parse_processor_times(std::string_view text) {
  std::vector<ProcessorTimes> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // "cpu  ..." without a number is the sum of them all.
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    const char* p = line.data() + 3;
    const char* const stop = line.data() + line.size();
    ProcessorTimes t;
    auto r = std::from_chars(p, stop, t.cpu);
    if (r.ec != std::errc() || r.ptr == stop || *r.ptr != ' ') continue;
    p = r.ptr;
    uint64_t v[8] = {};  // user nice system idle iowait irq softirq steal
    int count = 0;
    while (count < 8) {
      while (p < stop && *p == ' ') ++p;
      if (p == stop) break;
      r = std::from_chars(p, stop, v[count]);
      if (r.ec != std::errc()) break;
      p = r.ptr;
      ++count;
    }
    if (count < 4) continue;
    // guest and guest_nice are counted in user and nice already.
    t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    t.idle = v[3] + v[4];
    out.push_back(t);
  }
  return out;
}

double others_between(const std::vector<ProcessorTimes>& before,
                      const std::vector<ProcessorTimes>& after, const std::vector<unsigned>& cpus,
                      double own) {
  double busy = 0.0;
  bool any = false;
  for (unsigned cpu : cpus) {
    const ProcessorTimes* a = find_cpu(before, cpu);
    const ProcessorTimes* b = find_cpu(after, cpu);
    // A processor taken off line and back starts its counters again.
    if (a == nullptr || b == nullptr || b->busy < a->busy || b->idle < a->idle) continue;
    any = true;
    const uint64_t spent = b->busy - a->busy;
    const uint64_t total = spent + (b->idle - a->idle);
    if (total > 0) busy += static_cast<double>(spent) / static_cast<double>(total);
  }
  if (!any) return -1.0;
  return std::max(0.0, busy - std::max(0.0, own));
}

namespace {

// The load on the calling thread's mask for this moment (see
// threads_for_run_now); processors 0 when the mask is unknown.
ProcessorLoad load_now() {
  const Mask mask = this_mask();
  if (!mask.known) return ProcessorLoad{0, -1.0, processor_quota()};
  Looks& l = looks();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.has_figures && CPU_EQUAL(&l.figures_mask, &mask.set) &&
      Clock::now() - l.figures_at < kReuse) {
    return l.figures;
  }
  if (!l.last) l.last = read_now();
  const auto age = Clock::now() - l.last->at;
  if (age < kShortest) std::this_thread::sleep_for(kShortest - age);
  Reading reading = read_now();
  const ProcessorLoad load = load_between(mask, *l.last, reading);
  keep(l, std::move(reading), mask, load);
  return load;
}

}  // namespace

int32_t threads_for_run_now(int32_t most, bool* contended) {
  if (contended != nullptr) *contended = false;
  if (most <= 1) return noted("now", 1);
  const ProcessorLoad load = load_now();
  if (contended != nullptr) *contended = run_contended(most, load);
  return noted("now", threads_for_run(most, load));
}

bool contended_now(int32_t threads) {
  return threads > 1 && run_contended(threads, load_now());
}

int32_t threads_for_run_lately(int32_t most) {
  if (most <= 1) return noted("lately", 1);
  const Mask mask = this_mask();
  if (!mask.known) {
    return noted("lately", threads_for_run(most, ProcessorLoad{0, -1.0, processor_quota()}));
  }
  const Reading start = read_now();
  std::this_thread::sleep_for(kSteady);
  Reading reading = read_now();
  const ProcessorLoad load = load_between(mask, start, reading);
  {
    Looks& l = looks();
    std::lock_guard<std::mutex> lock(l.mutex);
    keep(l, std::move(reading), mask, load);
  }
  return noted("lately", threads_for_run(most, load));
}

}  // namespace quenzo
