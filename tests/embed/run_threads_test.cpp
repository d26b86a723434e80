#include "embed/run_threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processors.h"

namespace quenzo {
namespace {

using testing::allowed_processors;
using testing::BusyLoops;
using testing::processor_set;
using testing::Spin;

constexpr int32_t kMost = 8;

TEST(ThreadsForRun, TakesOnlyTheProcessorsOthersLeaveFree) {
  struct Case {
    int32_t most;
    unsigned processors;
    double others;  // processors' worth; negative: unknown
    double quota;   // processors; 0: none
    int32_t threads;
    bool contended;  // fewer threads than idle processors would give
  };
  const Case cases[] = {
      {8, 8, 0, 0, 8, false},     // nothing else runs: every thread
      {8, 8, 4, 0, 4, true},      // four others
      {8, 8, 8, 0, 1, true},      // eight others on eight processors: one thread, never none
      {8, 8, 39, 0, 1, true},     // far more others than processors
      {4, 16, 2, 0, 4, false},    // more free processors than threads
      {8, 4, 0, 0, 4, false},     // fewer processors than threads
      {1, 8, 0, 0, 1, false},
      {8, 8, -1, 0, 8, false},    // use unknown: the mask's count
      {8, 2, -1, 0, 2, false},
      {8, 0, 5, 0, 8, false},     // processor count unknown
      {0, 8, 0, 0, 1, false},     // a bad thread count still gives one
      {8, 2, 0.3, 0, 2, false},   // a little work beside: rounded to the nearest
      {8, 2, 0.5, 0, 2, false},   // a half rounds up
      {8, 2, 0.6, 0, 1, true},
      {8, 4, 1.7, 0, 2, true},
      {8, 8, 0, 1.5, 2, true},    // a quota of one and a half processors
      {8, 8, 0, 1.4, 1, true},
      {8, 8, 0, 0.2, 1, true},    // a quota under one processor still gives one
      {8, 8, 0, 3, 3, true},
      {8, 2, 0, 6, 2, false},     // a quota above the mask
      {8, 8, 6, 4, 2, true},      // the smaller of the free processors and the quota
      {8, 0, -1, 2.5, 3, true},   // mask unknown: the quota still holds
      {2, 8, 0, 6, 2, false},
  };
  for (const Case& c : cases) {
    const ProcessorLoad load{c.processors, c.others, c.quota};
    EXPECT_EQ(threads_for_run(c.most, load), c.threads)
        << c.most << " threads, " << c.processors << " processors, " << c.others << " taken by "
        << "others, quota " << c.quota;
    EXPECT_EQ(run_contended(c.most, load), c.contended)
        << c.most << " threads, " << c.processors << " processors, " << c.others << " taken by "
        << "others, quota " << c.quota;
  }
}

// One "cpuN" line of /proc/stat with its counters: user nice system idle
// iowait irq softirq steal guest guest_nice.
std::string stat_line(unsigned cpu, uint64_t busy, uint64_t idle) {
  // The busy ticks spread over user, system and softirq, the idle ones over
  // idle and iowait, as the kernel writes them.
  const uint64_t user = busy / 2, system = busy / 4, softirq = busy - user - system;
  const uint64_t iowait = idle / 10;
  return "cpu" + std::to_string(cpu) + " " + std::to_string(user) + " 0 " + std::to_string(system) +
         " " + std::to_string(idle - iowait) + " " + std::to_string(iowait) + " 0 " +
         std::to_string(softirq) + " 0 0 0\n";
}

// /proc/stat's text for processors with the given counters.
std::string stat_text(const std::vector<std::pair<uint64_t, uint64_t>>& busy_idle) {
  uint64_t busy = 0, idle = 0;
  for (const auto& [b, i] : busy_idle) busy += b, idle += i;
  std::string text = "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                     " 0 0 0 0 0 0\n";
  for (std::size_t cpu = 0; cpu < busy_idle.size(); ++cpu) {
    text += stat_line(static_cast<unsigned>(cpu), busy_idle[cpu].first, busy_idle[cpu].second);
  }
  return text + "intr 1234 0 0 7 0\nctxt 99\nbtime 1700000000\nprocesses 12\n"
                "procs_running 3\nprocs_blocked 0\n";
}

TEST(ThreadsForInput, OneThreadPerShareOfWork) {
  constexpr uint64_t kTiny = 1'800'000;    // the test model's multiplied weights
  constexpr uint64_t kReal = 100'000'000;  // a full-size embedding model's
  struct Case {
    int32_t most;
    int64_t rows;
    uint64_t weights;
    int32_t threads;
  };
  const Case cases[] = {
      {8, 12, kTiny, 1},       // a query through the test model
      {8, 2000, kTiny, 8},     // a full batch of passages
      {8, 12, kReal, 8},       // the same query through a full-size model
      {8, 1, kReal, 1},
      {8, 2, kReal, 2},        // a share and a half rounds up
      {4, 2000, kReal, 4},     // never past the engine's count
      {8, 0, kReal, 1},        // nothing to run still gets one
      {1, 2000, kReal, 1},
      {0, 2000, kReal, 1},
      {8, 12, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads_for_input(c.most, c.rows, c.weights), c.threads)
        << c.most << " " << c.rows << " " << c.weights;
  }
}

TEST(ThreadsForRun, CountsOnlyWhatCompetesOnTheMask) {
  // Eight processors over one reading to the next, 100 ticks apart: busy
  // ones gain 100 busy ticks, idle ones 100 idle ticks.
  auto after = [](const std::vector<char>& kinds) {
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (char k : kinds) {
      const uint64_t busy = k == 'b' ? 100 : k == 'h' ? 50 : 0;
      v.push_back({1000 + busy, 5000 + (100 - busy)});
    }
    return v;
  };
  const std::string before = stat_text(std::vector<std::pair<uint64_t, uint64_t>>(8, {1000, 5000}));
  struct Case {
    const char* what;
    std::vector<unsigned> mask;
    std::vector<char> kinds;  // per processor: 'b' busy, 'h' half busy, 'i' idle
    double own;               // this process's processors' worth
    const char* cpu_max;      // cgroup v2 text, or nullptr for none
    int32_t threads;
  };
  const Case cases[] = {
      {"mask of 2 of 8, the other 6 busy", {0, 1}, {'i', 'i', 'b', 'b', 'b', 'b', 'b', 'b'}, 0,
       nullptr, 2},
      {"mask of 4, all 8 idle", {2, 3, 4, 5}, {'i', 'i', 'i', 'i', 'i', 'i', 'i', 'i'}, 0, nullptr,
       4},
      {"the mask's processors busy with others", {0, 1}, {'b', 'b', 'i', 'i', 'i', 'i', 'i', 'i'}, 0,
       nullptr, 1},
      {"one of the mask's two busy with others", {0, 1}, {'b', 'i', 'b', 'b', 'b', 'b', 'b', 'b'}, 0,
       nullptr, 1},
      {"one of four busy with others", {4, 5, 6, 7}, {'b', 'b', 'b', 'b', 'b', 'i', 'i', 'i'}, 0,
       nullptr, 3},
      {"the mask busy with this process's own threads", {0, 1}, {'b', 'b', 'b', 'i', 'i', 'i', 'i', 'i'},
       2.0, nullptr, 2},
      {"own threads on one, others on the other", {0, 1}, {'b', 'b', 'i', 'i', 'i', 'i', 'i', 'i'},
       1.0, nullptr, 1},
      {"two half-busy processors of four", {0, 1, 2, 3}, {'h', 'h', 'i', 'i', 'b', 'b', 'b', 'b'}, 0,
       nullptr, 3},
      {"all idle, a quota of 1.5 processors", {0, 1, 2, 3, 4, 5, 6, 7},
       {'i', 'i', 'i', 'i', 'i', 'i', 'i', 'i'}, 0, "150000 100000\n", 2},
      {"all idle, no quota", {0, 1, 2, 3, 4, 5, 6, 7}, {'i', 'i', 'i', 'i', 'i', 'i', 'i', 'i'}, 0,
       "max 100000\n", 8},
      {"a processor missing from the readings", {1, 9}, {'i', 'i', 'b', 'b', 'b', 'b', 'b', 'b'}, 0,
       nullptr, 2},
  };
  for (const Case& c : cases) {
    const auto t0 = parse_processor_times(before);
    const auto t1 = parse_processor_times(stat_text(after(c.kinds)));
    ASSERT_EQ(t0.size(), 8u);
    ASSERT_EQ(t1.size(), 8u);
    ProcessorLoad load;
    load.processors = static_cast<unsigned>(c.mask.size());
    load.others = others_between(t0, t1, c.mask, c.own);
    load.quota = c.cpu_max != nullptr ? parse_cpu_max(c.cpu_max) : 0.0;
    EXPECT_EQ(threads_for_run(kMost, load), c.threads) << c.what << " (others " << load.others << ")";
  }
}

TEST(ThreadsForRun, ReadsTheProcessorCounters) {
  const auto times = parse_processor_times(
      "cpu  16011843 703732 5322823 9187217 19712 0 59459 0 0 0\n"
      "cpu0 2126135 107173 760168 907906 2555 0 16054 0 0 0\n"
      "cpu1 10 20 30 40 50 60 70 80 90 100\n"
      "cpu3 1 2 3 4\n"                  // an old kernel's four counters
      "cpu4 1 2 3\n"                    // too few: left out
      "cpux 1 2 3 4 5 6 7 8\n"          // not a processor
      "intr 112026199 0 0 0 0 0 0 0\n"  // nor this
      "cpu12 5 0 5 100 0 0 0 7 0 0");   // no line feed at the end
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[0].cpu, 0u);
  EXPECT_EQ(times[0].busy, 2126135u + 107173u + 760168u + 0u + 16054u + 0u);
  EXPECT_EQ(times[0].idle, 907906u + 2555u);
  EXPECT_EQ(times[1].cpu, 1u);
  EXPECT_EQ(times[1].busy, 10u + 20u + 30u + 60u + 70u + 80u);  // guest time is in user already
  EXPECT_EQ(times[1].idle, 40u + 50u);
  EXPECT_EQ(times[2].cpu, 3u);
  EXPECT_EQ(times[2].busy, 6u);
  EXPECT_EQ(times[2].idle, 4u);
  EXPECT_EQ(times[3].cpu, 12u);
  EXPECT_EQ(times[3].busy, 17u);
  EXPECT_EQ(times[3].idle, 100u);
  EXPECT_TRUE(parse_processor_times("").empty());
  EXPECT_TRUE(parse_processor_times("garbage\n").empty());
  // No processor of the mask in both readings: unknown.
  EXPECT_LT(others_between(times, {}, {0, 1}, 0.0), 0.0);
  EXPECT_LT(others_between(times, times, {7}, 0.0), 0.0);
}

TEST(ThreadsForRun, ReadsTheCgroupQuotas) {
  struct Max {
    const char* text;
    double processors;
  };
  const Max maxes[] = {
      {"max 100000\n", 0.0}, {"150000 100000\n", 1.5}, {"200000 100000", 2.0},
      {"50000 100000\n", 0.5}, {"max\n", 0.0},        {"", 0.0},
      {"abc 100000\n", 0.0}, {"100000 0\n", 0.0},     {"100000\n", 0.0},
  };
  for (const Max& m : maxes) EXPECT_DOUBLE_EQ(parse_cpu_max(m.text), m.processors) << m.text;
  EXPECT_DOUBLE_EQ(parse_cfs_quota("-1\n", "100000\n"), 0.0);
  EXPECT_DOUBLE_EQ(parse_cfs_quota("250000\n", "100000\n"), 2.5);
  EXPECT_DOUBLE_EQ(parse_cfs_quota("", "100000\n"), 0.0);
  EXPECT_DOUBLE_EQ(parse_cfs_quota("50000\n", ""), 0.0);

  const CgroupPaths v2 = parse_cgroup_paths("0::/user.slice/user-1000.slice/session-2.scope\n");
  EXPECT_EQ(v2.unified, "/user.slice/user-1000.slice/session-2.scope");
  EXPECT_EQ(v2.cpu, "");
  const CgroupPaths v1 = parse_cgroup_paths(
      "9:name=systemd:/\n8:pids:/\n4:memory:/box/77\n2:cpuacct:/\n1:cpu:/box\n0::/\n");
  EXPECT_EQ(v1.cpu, "/box");
  EXPECT_EQ(v1.unified, "/");
  const CgroupPaths joint = parse_cgroup_paths("3:cpu,cpuacct:/docker/ab12\n1:cpuset:/\n");
  EXPECT_EQ(joint.cpu, "/docker/ab12");
  EXPECT_EQ(joint.unified, "");
  const CgroupPaths none = parse_cgroup_paths("");
  EXPECT_EQ(none.cpu, "");
  EXPECT_EQ(none.unified, "");
  // This machine's, whatever it is, is a count of processors or none.
  EXPECT_GE(processor_quota(), 0.0);
}

TEST(ThreadsForRun, ThisMachineGivesOneToMost) {
  for (int32_t most : {1, 3, 8}) {
    const int32_t now = threads_for_run_now(most);
    const int32_t lately = threads_for_run_lately(most);
    EXPECT_GE(now, 1);
    EXPECT_LE(now, most);
    EXPECT_GE(lately, 1);
    EXPECT_LE(lately, most);
  }
}

// Confines the calling thread to some processors for the object's life.
class PinnedTo {
 public:
  explicit PinnedTo(const std::vector<int>& cpus) {
    CPU_ZERO(&former_);
    sched_getaffinity(0, sizeof former_, &former_);
    const cpu_set_t set = processor_set(cpus);
    ok_ = sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~PinnedTo() { sched_setaffinity(0, sizeof former_, &former_); }
  bool ok() const { return ok_; }

 private:
  cpu_set_t former_;
  bool ok_ = false;
};

// The busy ticks of each processor, read by the test itself: user, nice,
// system, irq, softirq and steal of its "cpuN" line.
std::vector<uint64_t> busy_ticks() {
  std::ifstream in("/proc/stat");
  std::vector<uint64_t> busy;
  std::string line;
  while (std::getline(in, line)) {
    // "cpu  ..." is the sum of them all.
    if (line.size() < 4 || !line.starts_with("cpu") || line[3] < '0' || line[3] > '9') continue;
    unsigned cpu = 0;
    unsigned long long v[8] = {};
    if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0],
                    &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) < 5) {
      continue;
    }
    if (busy.size() <= cpu) busy.resize(cpu + 1, 0);
    busy[cpu] = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  }
  return busy;
}

uint64_t busy_on(const std::vector<uint64_t>& ticks, const std::vector<int>& cpus) {
  uint64_t sum = 0;
  for (int cpu : cpus) {
    if (static_cast<std::size_t>(cpu) < ticks.size()) sum += ticks[cpu];
  }
  return sum;
}

// The processors of `cpus` that were least busy over a fifth of a second.
std::vector<int> least_busy(const std::vector<int>& cpus, std::size_t count) {
  const auto t0 = busy_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto t1 = busy_ticks();
  std::vector<int> order = cpus;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return busy_on(t1, {a}) - busy_on(t0, {a}) < busy_on(t1, {b}) - busy_on(t0, {b});
  });
  order.resize(count);
  std::sort(order.begin(), order.end());
  return order;
}

std::string listed(const std::vector<int>& cpus) {
  std::ostringstream s;
  for (int cpu : cpus) s << (s.tellp() > 0 ? "," : "") << cpu;
  return s.str();
}

// Processors outside the mask kept busy take nothing from a run confined to
// it. The mask is two processors (one on a machine of two), the least busy
// ones; an idle-class spinner keeps each of the others busy (counted by the
// system's runnable total all the same). What else runs on the mask's
// processors may take threads away, so each round asserts only what the rule
// must give for the busy ticks the test itself saw there around the calls: a
// reading's busy ticks can only be fewer than over a span that holds it, and
// each processor counts at least 2 ticks in the 40 ms of the fresh reading and
// 11 in the 120 ms between the two calls of the moment's count.
TEST(ThreadsForRun, BusyProcessorsOutsideTheMaskTakeNothing) {
  const std::vector<int> cpus = allowed_processors();
  if (cpus.size() < 2) GTEST_SKIP() << "a single processor: no processor outside a mask";
  const std::size_t size = cpus.size() >= 3 ? 2 : 1;
  const std::vector<int> mask = least_busy(cpus, size);
  std::vector<int> outside;
  for (int cpu : cpus) {
    if (std::find(mask.begin(), mask.end(), cpu) == mask.end()) outside.push_back(cpu);
  }
  BusyLoops spinners(outside, Spin::kIdle);
  ASSERT_EQ(spinners.count(), outside.size());
  PinnedTo pinned(mask);
  ASSERT_TRUE(pinned.ok());
  const double quota = processor_quota();
  auto at_least = [&](uint64_t busy, double ticks) {
    return threads_for_run(kMost, ProcessorLoad{static_cast<unsigned>(size), busy / ticks, quota});
  };
  const int32_t whole = at_least(0, 1);
  int checked = 0;  // rounds quiet enough on the mask to demand all of it
  for (int round = 0; round < 20 && checked < 3; ++round) {
    const auto t0 = busy_ticks();
    threads_for_run_now(kMost);  // starts the window of the next call
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const int32_t now = threads_for_run_now(kMost);
    const int32_t lately = threads_for_run_lately(kMost);
    const uint64_t busy = busy_on(busy_ticks(), mask) - busy_on(t0, mask);
    EXPECT_GE(now, at_least(busy, 11)) << "mask " << listed(mask) << ", " << busy << " busy ticks";
    EXPECT_GE(lately, at_least(busy, 2)) << "mask " << listed(mask) << ", " << busy << " busy ticks";
    EXPECT_LE(now, whole);
    EXPECT_LE(lately, whole);
    if (at_least(busy, 2) == whole) ++checked;
  }
  if (checked == 0) {
    std::printf("the mask's processors (%s) were never quiet: only the lower bounds were checked\n",
                listed(mask).c_str());
  }
}

// With the mask's own processors kept busy by other programs, a run gives
// way: fewer threads than the mask has processors. The spinners keep them
// busy whatever else runs.
TEST(ThreadsForRun, BusyProcessorsInTheMaskAreGivenWay) {
  const std::vector<int> cpus = allowed_processors();
  if (cpus.size() < 2) GTEST_SKIP() << "a single processor: one thread is the fewest";
  const std::vector<int> mask(cpus.begin(), cpus.begin() + 2);
  BusyLoops spinners(mask, Spin::kNormal);
  ASSERT_EQ(spinners.count(), mask.size());
  PinnedTo pinned(mask);
  ASSERT_TRUE(pinned.ok());
  for (int round = 0; round < 3; ++round) {
    EXPECT_LT(threads_for_run_lately(kMost), 2) << "mask " << listed(mask);
    threads_for_run_now(kMost);  // starts the window of the next call
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const int32_t now = threads_for_run_now(kMost);
    EXPECT_GE(now, 1);
    EXPECT_LT(now, 2) << "mask " << listed(mask);
  }
}

}  // namespace
}  // namespace quenzo
