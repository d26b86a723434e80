// How many processors this process may use: the calling thread's affinity
// mask, cut to the CPU quota of the process's cgroups. Every thread pool the
// worker starts (its own, the engine's, the kits' programs, the libraries
// it calls) is sized by this one rule, so a process confined to a few
// processors never starts threads that only wait their turn there. Safe from
// any thread; nothing is cached, so a mask or quota changed later counts.
#pragma once

#include <string>
#include <string_view>

namespace quenzo {

// The rule: the mask's processors (the machine's count when the mask is
// unknown, 0), cut to the quota in processors rounded to the nearest whole
// one (a half up; 0: none), and at least 1.
int processors_for(unsigned mask_processors, double quota, unsigned machine_processors);

// processors_for this moment's mask and quota.
int usable_processors();

// The processors in the calling thread's affinity mask; 0 when unreadable.
unsigned mask_processors();

// A cgroup v2 cpu.max text ("max 100000", "150000 100000") in processors; 0
// for no quota and for a text not of that form.
double parse_cpu_max(std::string_view text);

// A cgroup v1 quota from the texts of cpu.cfs_quota_us ("-1": none) and
// cpu.cfs_period_us, in processors; 0 for none and for unreadable texts.
double parse_cfs_quota(std::string_view quota, std::string_view period);

// This process's cgroups from the text of /proc/self/cgroup: the v2 one
// ("0::/path") and the v1 cpu controller's ("4:cpu,cpuacct:/path"); empty
// when absent.
struct CgroupPaths {
  std::string unified;
  std::string cpu;
};
CgroupPaths parse_cgroup_paths(std::string_view text);

// The smallest CPU quota of this process's cgroups and their parents up to
// the root (v2 cpu.max, else v1 cpu.cfs_quota_us), in processors; 0 when none
// is set or none can be read.
double processor_quota();

// A small file's text (at most `limit` bytes); "" when it cannot be read.
std::string read_small_file(const char* path, std::size_t limit);

}  // namespace quenzo
