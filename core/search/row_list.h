// RowList: one per-row list of the vector index (the matrix of halves, the
// ids, the modality codes), either owned (filled from the segments rows) or a
// read-only view into the vectors file mapped in place. A mapping shares the
// page cache's own pages: a start that finds the file copies nothing and
// maps the file's huge pages, where fresh memory would have every page
// zeroed and written.
//
// MappedFile: one whole-file, read-only shared mapping on a huge-page
// boundary, with its descriptor kept so the file can be checked again: cut
// short, or written in place, under the mapping, it no longer holds what was
// checked, so users ask intact() before they trust it. A read that faults
// all the same (the file cut during a scan, a disk error) does not end the
// process: the fault handler puts zero pages over the whole mapping and marks
// it faulted, so the read goes on over zeros and intact() turns false; what
// was computed from it is then thrown away and the rows are read again.
//
// Both are read-only once built, safe to read from any number of threads.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "core/search/large_buffer.h"

namespace quenzo {

class MappedFile {
 public:
  // Maps the whole open file fd (of length bytes, more than 0), which it
  // takes over, closing it on failure too; nothing when the system refuses.
  static std::optional<std::shared_ptr<const MappedFile>> map(int fd, std::size_t length);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The mapping never faulted and the file still holds what it held when
  // mapped: the same size and modification time, and, while it has a name,
  // the same change time (deleting or renaming over it is harmless: the
  // mapping keeps its pages, and only the change time moves).
  bool intact() const;
  // A read of the mapping faulted; its bytes are zeros from then on.
  bool faulted() const { return faulted_.load(std::memory_order_acquire); }

 private:
  MappedFile(int fd, const std::uint8_t* data, std::size_t size, const struct stat& at_map)
      : fd_(fd), data_(data), size_(size), at_map_(at_map) {}
  int fd_;
  const std::uint8_t* data_;
  std::size_t size_;     // bytes mapped
  struct stat at_map_;   // the file as it was mapped
  std::atomic<bool> faulted_{false};  // set by the fault handler
  int guard_slot_ = -1;  // its place among the guarded mappings, or -1
};

template <class T>
class RowList {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const T*;

  RowList() = default;
  // A view of count values at data, inside map, which it keeps alive.
  RowList(std::shared_ptr<const MappedFile> map, const T* data, std::size_t count)
      : map_(std::move(map)), view_(data), view_size_(count) {}

  // Growing works on owned values only; a view is never changed.
  void reserve(std::size_t n) { owned_.reserve(n); }
  // Values past the old size are left unwritten, for a read to fill.
  void resize(std::size_t n) { owned_.resize(n); }
  void push_back(T value) { owned_.push_back(value); }
  // Appends count values from bytes (host order, any alignment).
  void append(const void* bytes, std::size_t count) {
    const std::size_t at = owned_.size();
    owned_.resize(at + count);
    std::memcpy(owned_.data() + at, bytes, count * sizeof(T));
  }
  // The owned values, to change in place (empty for a view).
  std::span<T> owned_values() { return owned_; }

  const T* data() const { return map_ ? view_ : owned_.data(); }
  std::size_t size() const { return map_ ? view_size_ : owned_.size(); }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  // Values held in memory: the owned capacity, or the values viewed.
  std::size_t capacity() const { return map_ ? view_size_ : owned_.capacity(); }
  bool mapped() const { return map_ != nullptr; }
  // False once the file of a view was cut short, changed or faulted;
  // always true when owned.
  bool intact() const { return !map_ || map_->intact(); }
  bool faulted() const { return map_ && map_->faulted(); }

  friend bool operator==(const RowList& a, const RowList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  LargeVector<T> owned_;
  std::shared_ptr<const MappedFile> map_;
  const T* view_ = nullptr;  // inside map_
  std::size_t view_size_ = 0;
};

}  // namespace quenzo
