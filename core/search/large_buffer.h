// LargeBufferAllocator: the allocator of the vector lists and of the scans'
// per-row and per-file buffers. Blocks of 1 MiB and more come straight from
// the system in whole huge pages on a huge-page boundary, marked for huge
// pages, so filling gigabytes takes a few thousand page faults instead of
// hundreds of thousands (and a new buffer of a few megabytes a handful);
// elements are default-initialised, so a resize leaves bytes that a read is
// about to fill unwritten. Smaller blocks use operator new.
// Stateless; safe from any thread.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace quenzo {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// bytes rounded up to whole huge pages.
inline std::size_t huge_page_length(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Address space for bytes that starts on a huge-page boundary, reserved
// without access, for a mapping placed over it with MAP_FIXED (which the
// caller unmaps); nullptr when the system refuses. Huge pages of memory or
// of a file's page cache can be mapped whole only at such an address.
inline void* reserve_huge_aligned(std::size_t bytes) {
  const std::size_t room = bytes + kHugePageBytes;
  void* p = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
  const std::uintptr_t end = (aligned + bytes + 4095) & ~std::uintptr_t{4095};
  if (aligned > start) ::munmap(p, aligned - start);
  if (start + room > end) ::munmap(reinterpret_cast<void*>(end), start + room - end);
  return reinterpret_cast<void*>(aligned);
}

template <class T>
struct LargeBufferAllocator {
  using value_type = T;
  static constexpr std::size_t kSystemBytes = std::size_t{1} << 20;

  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSystemBytes) return static_cast<T*>(::operator new(bytes));
    const std::size_t length = huge_page_length(bytes);
    void* room = reserve_huge_aligned(length);
    if (room == nullptr) throw std::bad_alloc();
    void* p = ::mmap(room, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                     -1, 0);
    if (p == MAP_FAILED) {
      ::munmap(room, length);
      throw std::bad_alloc();
    }
    (void)::madvise(p, length, MADV_HUGEPAGE);  // only advice: plain pages work too
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSystemBytes) {
      ::operator delete(p);
    } else {
      ::munmap(p, huge_page_length(bytes));
    }
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator&) { return true; }
};

template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

}  // namespace quenzo
