// LargeBufferAllocator: the allocator of the vector matrix. Blocks of 4 MiB
// and more come straight from the system, marked for huge pages, so filling
// a matrix of gigabytes takes a few thousand page faults instead of hundreds
// of thousands; elements are default-initialised, so a resize leaves bytes
// that a read is about to fill unwritten. Smaller blocks use operator new.
// Stateless; safe from any thread.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace quenzo {

template <class T>
struct LargeBufferAllocator {
  using value_type = T;
  static constexpr std::size_t kSystemBytes = std::size_t{4} << 20;

  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSystemBytes) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(p, bytes, MADV_HUGEPAGE);  // only advice: plain pages work too
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSystemBytes) {
      ::operator delete(p);
    } else {
      ::munmap(p, bytes);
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

}  // namespace quenzo
