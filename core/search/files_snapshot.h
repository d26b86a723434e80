// FilesSnapshot: the facts the query filters read for every row of the files
// table (folded path, extension, tones, focus, mtime, kind), kept compact in
// one text arena with a fixed-size record per file and an open-addressing
// index by files.id. Built by the search context's loader; read-only after
// that, so any number of threads may read it while nobody writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_kind.h"

namespace quenzo {

// The tones of a file, as stored: a view over the snapshot's arena.
class ToneList {
 public:
  ToneList() = default;
  ToneList(std::string_view data, std::uint32_t count) : data_(data), count_(count) {}
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool contains(std::string_view tone) const;
  std::vector<std::string> to_vector() const;

 private:
  std::string_view data_;  // per tone: its length (4 bytes, host order), then its bytes
  std::uint32_t count_ = 0;
};

// One file's facts; the views stay valid until the snapshot is changed.
struct FileFacts {
  std::string_view folded_path;
  std::string_view extension;  // lower-cased, without the dot; may be empty
  ToneList tones;
  std::string_view focus;      // empty when not a string
  double mtime = 0.0;
  FileKind kind = FileKind::doc;
};

class FilesSnapshot {
 public:
  void clear();
  // Adds (or replaces) the facts of one file.
  void add(std::int64_t id, std::string_view folded_path, std::string_view extension,
           const std::vector<std::string>& tones, std::string_view focus, double mtime,
           FileKind kind);
  // Gives back spare capacity after loading.
  void shrink();

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // Dense position of a file (0 .. size()-1), stable until the next change.
  std::optional<std::size_t> slot_of(std::int64_t id) const;
  bool contains(std::int64_t id) const { return slot_of(id).has_value(); }
  std::optional<FileFacts> find(std::int64_t id) const;
  std::int64_t id_at(std::size_t slot) const { return slots_[slot].id; }
  FileFacts facts_at(std::size_t slot) const;

  // Bytes held by the snapshot's own storage (capacities).
  std::size_t memory_bytes() const;

 private:
  struct Slot {
    std::int64_t id;
    double mtime;
    std::uint64_t begin;      // first arena byte: path, extension, focus, tones
    std::uint32_t path_len;
    std::uint32_t ext_len;
    std::uint32_t focus_len;
    std::uint32_t tones_len;
    std::uint32_t tone_count;
    std::uint8_t kind;
  };

  void rehash(std::size_t capacity);
  void insert_index(std::uint32_t slot);

  std::vector<Slot> slots_;
  std::string arena_;
  std::vector<std::uint32_t> table_;  // slot numbers; kEmpty where free
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
};

// The extension of the file name of a path (after its last "/"): the text
// after the last dot, lower-cased; empty when the name has no dot, its only
// dot is its first character, or the name is "..".
std::string path_extension(std::string_view path);

}  // namespace quenzo
