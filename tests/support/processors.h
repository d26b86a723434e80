// Processors for tests and benchmarks that confine work to some of them or
// keep some busy: the affinity mask and busy-loop processes.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

namespace quenzo::testing {

// The processors the calling thread may run on.
inline std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

inline cpu_set_t processor_set(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

// Confines the calling thread (in a child just forked: the process) to cpus.
inline bool pin_to(const std::vector<int>& cpus) {
  const cpu_set_t set = processor_set(cpus);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Busy loops in child processes, one confined to each given processor, each
// one running once the constructor returns, until the object goes.
// Processes, not threads: a thread would be the caller's own work. Idle ones
// run at the scheduler's idle class: busy all the same, but the system places
// other programs' work beside them rather than on the processors they leave
// alone.
enum class Spin { kNormal, kIdle };

class BusyLoops {
 public:
  BusyLoops(const std::vector<int>& cpus, Spin kind) {
    void* p = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    started_ = new (p) std::atomic<int>(0);
    for (int cpu : cpus) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!pin_to({cpu})) _exit(1);
        if (kind == Spin::kIdle) {
          sched_param param{};
          sched_setscheduler(0, SCHED_IDLE, &param);
        }
        started_->fetch_add(1);
        volatile uint64_t x = 1;
        for (;;) x = x * 6364136223846793005ull + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
    // Each has run on its processor once it counts itself.
    while (started_->load() < static_cast<int>(pids_.size())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    if (started_ != nullptr) munmap(started_, sizeof(std::atomic<int>));
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  std::size_t count() const { return pids_.size(); }

 private:
  std::atomic<int>* started_ = nullptr;
  std::vector<pid_t> pids_;
};

}  // namespace quenzo::testing
