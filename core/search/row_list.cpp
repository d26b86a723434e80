#include "core/search/row_list.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace quenzo {

namespace {

// The mappings a bus fault may hit, read by the fault handler without a
// lock: a slot is filled before its mapping is read and emptied only once
// nothing reads it any more (its MappedFile is going).
struct GuardedMapping {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0: empty
  std::atomic<std::uintptr_t> end{0};
  std::atomic<std::atomic<bool>*> faulted{nullptr};
};
constexpr int kGuardSlots = 256;
GuardedMapping guarded[kGuardSlots];

struct sigaction previous_bus_action;
std::once_flag handler_installed;

// A bus fault inside a guarded mapping (its file cut short under it, or a
// disk error) is the mapping's loss, not the process's: zero pages replace
// the whole mapping, which then reads as zeros, and it is marked faulted.
// Any other fault goes where it went before. Only system calls and atomics
// here, as a signal handler may use.
void on_bus_fault(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedMapping& g : guarded) {
    const std::uintptr_t begin = g.begin.load(std::memory_order_acquire);
    const std::uintptr_t end = g.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    void* zeros = ::mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    if (std::atomic<bool>* flag = g.faulted.load(std::memory_order_acquire))
      flag->store(true, std::memory_order_release);
    return;
  }
  if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0 &&
      previous_bus_action.sa_sigaction != nullptr) {
    previous_bus_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
    previous_bus_action.sa_handler(signal);
    return;
  }
  // The faulting read runs again and ends the process as it would have.
  ::signal(SIGBUS, SIG_DFL);
}

void install_handler() {
  std::call_once(handler_installed, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_bus_action);
  });
}

int guard(const void* data, std::size_t length, std::atomic<bool>* faulted) {
  install_handler();
  for (int i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (!guarded[i].taken.compare_exchange_strong(expected, true)) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    guarded[i].faulted.store(faulted, std::memory_order_release);
    guarded[i].end.store(begin + length, std::memory_order_release);
    guarded[i].begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void unguard(int slot) {
  if (slot < 0) return;
  guarded[slot].begin.store(0, std::memory_order_release);
  guarded[slot].end.store(0, std::memory_order_release);
  guarded[slot].faulted.store(nullptr, std::memory_order_release);
  guarded[slot].taken.store(false, std::memory_order_release);
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::optional<std::shared_ptr<const MappedFile>> MappedFile::map(int fd, std::size_t length) {
  struct stat at_map {};
  void* room = length > 0 && ::fstat(fd, &at_map) == 0 ? reserve_huge_aligned(length) : nullptr;
  void* at = room == nullptr
                 ? MAP_FAILED
                 : ::mmap(room, length, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
  if (at == MAP_FAILED) {
    if (room != nullptr) ::munmap(room, length);
    ::close(fd);
    return std::nullopt;
  }
  // Only advice: pages read from the disk then come in huge pages too.
  (void)::madvise(at, length, MADV_HUGEPAGE);
  auto* file = new MappedFile(fd, static_cast<const std::uint8_t*>(at), length, at_map);
  std::shared_ptr<const MappedFile> owned(file);
  file->guard_slot_ = guard(at, length, &file->faulted_);
  if (file->guard_slot_ < 0) return std::nullopt;  // unguarded, a cut file could end the process
  return owned;
}

MappedFile::~MappedFile() {
  unguard(guard_slot_);
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  ::close(fd_);
}

bool MappedFile::intact() const {
  if (faulted()) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  // Unlinking (a rename over the name, a delete) moves only the change time.
  return st.st_size == at_map_.st_size && same_time(st.st_mtim, at_map_.st_mtim) &&
         (st.st_nlink == 0 || same_time(st.st_ctim, at_map_.st_ctim));
}

}  // namespace quenzo
