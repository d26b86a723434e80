// Processors this process may use (contract in processors.h).
#include "base/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <thread>

namespace quenzo {
namespace {

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole of s as a decimal number.
template <typename Number>
bool number_of(std::string_view s, Number& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::string read_small_file(const char* path, std::size_t limit) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  std::size_t used = 0;
  while (used < limit) {
    text.resize(std::min(limit, used + 16384));
    ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

namespace {

// The smallest quota of dir and its parents up to root (both without a
// trailing slash), as `quota_of` reads each folder; 0 for none.
template <typename QuotaOf>
double smallest_up_to(const std::string& root, std::string dir, QuotaOf quota_of) {
  double smallest = 0.0;
  for (;;) {
    const double q = quota_of(dir);
    if (q > 0.0 && (smallest == 0.0 || q < smallest)) smallest = q;
    if (dir.size() <= root.size()) break;
    dir.resize(dir.rfind('/'));
  }
  return smallest;
}

std::string folder_of(const std::string& root, std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return root + std::string(path);
}

}  // namespace

int processors_for(unsigned mask_processors, double quota, unsigned machine_processors) {
  int64_t n = mask_processors > 0 ? mask_processors : machine_processors;
  // A thread past the quota only gets the whole group stopped at the end of
  // each period, its peers waiting for it.
  if (quota > 0.0) n = std::min<int64_t>(n, static_cast<int64_t>(std::floor(quota + 0.5)));
  return static_cast<int>(std::clamp<int64_t>(n, 1, 1 << 16));
}

unsigned mask_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

int usable_processors() {
  return processors_for(mask_processors(), processor_quota(), std::thread::hardware_concurrency());
}

double parse_cpu_max(std::string_view text) {
  text = trimmed(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return 0.0;
  uint64_t quota = 0, period = 0;
  if (!number_of(text.substr(0, space), quota) || !number_of(trimmed(text.substr(space)), period)) {
    return 0.0;  // "max" among them
  }
  if (quota == 0 || period == 0) return 0.0;
  return static_cast<double>(quota) / static_cast<double>(period);
}

double parse_cfs_quota(std::string_view quota, std::string_view period) {
  int64_t q = 0, p = 0;
  if (!number_of(trimmed(quota), q) || !number_of(trimmed(period), p)) return 0.0;
  if (q <= 0 || p <= 0) return 0.0;
  return static_cast<double>(q) / static_cast<double>(p);
}

CgroupPaths parse_cgroup_paths(std::string_view text) {
  CgroupPaths paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // "hierarchy:controllers:path"; the path may hold colons of its own.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      paths.unified = std::string(path);
      continue;
    }
    while (!controllers.empty()) {
      const std::size_t comma = controllers.find(',');
      if (controllers.substr(0, comma) == "cpu") paths.cpu = std::string(path);
      if (comma == std::string_view::npos) break;
      controllers.remove_prefix(comma + 1);
    }
  }
  return paths;
}

double processor_quota() {
  const CgroupPaths paths = parse_cgroup_paths(read_small_file("/proc/self/cgroup", 65536));
  double smallest = 0.0;
  auto take = [&](double q) {
    if (q > 0.0 && (smallest == 0.0 || q < smallest)) smallest = q;
  };
  // Where the hierarchies are mounted on most systems: v2 alone, v2 beside
  // v1 (systemd's hybrid layout), and v1's cpu controller under either name.
  // Inside a container the path may name a folder that is not there; the
  // walk up still reaches the container's own.
  if (!paths.unified.empty()) {
    for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      take(smallest_up_to(root, folder_of(root, paths.unified), [](const std::string& dir) {
        return parse_cpu_max(read_small_file((dir + "/cpu.max").c_str(), 256));
      }));
    }
  }
  if (!paths.cpu.empty()) {
    for (const char* root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      take(smallest_up_to(root, folder_of(root, paths.cpu), [](const std::string& dir) {
        return parse_cfs_quota(read_small_file((dir + "/cpu.cfs_quota_us").c_str(), 64),
                               read_small_file((dir + "/cpu.cfs_period_us").c_str(), 64));
      }));
    }
  }
  return smallest;
}


}  // namespace quenzo
