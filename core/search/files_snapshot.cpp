/*
 * Stores each file's texts back to back in one arena and finds its record through a hash table of
 * slot numbers. Adding a file appends the texts, then writes the record and indexes it by id.
 * Reading goes the other way, from id to slot to views cut out of the arena by the recorded
 * lengths. The order in which texts are appended and the order in which they are cut must
 * therefore stay the same.
 */
#include "core/search/files_snapshot.h"

#include "core/search/query.h"

namespace quenzo {

namespace {

// The mask keeps only low bits, so the shift folds high bits of the product into them. The mask
// must be a power of two minus one.
std::size_t hash_id(std::int64_t id, std::size_t mask) {
  const std::uint64_t h = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h ^ (h >> 29)) & mask;
}

// Copied byte by byte because a length follows text of any size and so may sit at an unaligned
// address.
std::uint32_t read_u32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Walks the packed entries from the front. For "red" and "blue" the lengths are read at offsets 0
// and 7, and the texts start at 4 and 11.
bool ToneList::contains(std::string_view tone) const {
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint32_t len = read_u32(data_.data() + at);
    at += 4;
    if (data_.substr(at, len) == tone) return true;
    at += len;
  }
  return false;
}

std::vector<std::string> ToneList::to_vector() const {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint32_t len = read_u32(data_.data() + at);
    at += 4;
    out.emplace_back(data_.substr(at, len));
    at += len;
  }
  return out;
}

// An empty table also tells slot_of that there is nothing to probe, and makes the next add build a
// new one.
void FilesSnapshot::clear() {
  slots_.clear();
  arena_.clear();
  table_.clear();
}

void FilesSnapshot::add(std::int64_t id, std::string_view folded_path, std::string_view extension,
                        const std::vector<std::string>& tones, std::string_view focus,
                        double mtime, FileKind kind) {
  Slot s{};
  s.id = id;
  s.mtime = mtime;
  // Taken before anything is appended, so it marks where this file's texts begin.
  s.begin = arena_.size();
  s.path_len = static_cast<std::uint32_t>(folded_path.size());
  s.ext_len = static_cast<std::uint32_t>(extension.size());
  s.focus_len = static_cast<std::uint32_t>(focus.size());
  s.tone_count = static_cast<std::uint32_t>(tones.size());
  s.kind = static_cast<std::uint8_t>(kind);
  arena_.append(folded_path).append(extension).append(focus);
  const std::size_t tones_start = arena_.size();
  for (const std::string& t : tones) {
    const std::uint32_t len = static_cast<std::uint32_t>(t.size());
    arena_.append(reinterpret_cast<const char*>(&len), sizeof len).append(t);
  }
  s.tones_len = static_cast<std::uint32_t>(arena_.size() - tones_start);

  // A known id keeps its slot, so its table entry stays right and the size does not change.
  if (std::optional<std::size_t> existing = slot_of(id)) {
    slots_[*existing] = s;  // the old facts stay in the arena unused
    return;
  }
  slots_.push_back(s);
  // The table is kept at most half full. The 33rd file makes 66 > 64, so it grows to 128 entries.
  // The rehash already covers the slot just pushed, hence no separate insert.
  if (table_.empty() || slots_.size() * 2 > table_.size())
    rehash(table_.empty() ? 64 : table_.size() * 2);
  else
    insert_index(static_cast<std::uint32_t>(slots_.size() - 1));
}

void FilesSnapshot::rehash(std::size_t capacity) {
  table_.assign(capacity, kEmpty);
  for (std::size_t i = 0; i < slots_.size(); ++i) insert_index(static_cast<std::uint32_t>(i));
}

// Linear probing that expects an id not yet in the table. Sizes start at 64 and only double, which
// keeps the mask valid.
void FilesSnapshot::insert_index(std::uint32_t slot) {
  const std::size_t mask = table_.size() - 1;
  std::size_t at = hash_id(slots_[slot].id, mask);
  while (table_[at] != kEmpty) at = (at + 1) & mask;
  table_[at] = slot;
}

void FilesSnapshot::shrink() {
  slots_.shrink_to_fit();
  arena_.shrink_to_fit();
}

std::optional<std::size_t> FilesSnapshot::slot_of(std::int64_t id) const {
  if (table_.empty()) return std::nullopt;
  const std::size_t mask = table_.size() - 1;
  // Ends because the table always has free entries, and nothing is ever removed singly, so the
  // first free one proves the id absent.
  for (std::size_t at = hash_id(id, mask);; at = (at + 1) & mask) {
    const std::uint32_t slot = table_[at];
    if (slot == kEmpty) return std::nullopt;
    if (slots_[slot].id == id) return slot;
  }
}

std::optional<FileFacts> FilesSnapshot::find(std::int64_t id) const {
  std::optional<std::size_t> slot = slot_of(id);
  if (!slot) return std::nullopt;
  return facts_at(*slot);
}

// The slot is not checked, so it must come from this snapshot as it now stands.
FileFacts FilesSnapshot::facts_at(std::size_t slot) const {
  const Slot& s = slots_[slot];
  const std::string_view all(arena_);
  std::size_t at = s.begin;
  FileFacts f;
  f.folded_path = all.substr(at, s.path_len);
  at += s.path_len;
  f.extension = all.substr(at, s.ext_len);
  at += s.ext_len;
  f.focus = all.substr(at, s.focus_len);
  at += s.focus_len;
  f.tones = ToneList(all.substr(at, s.tones_len), s.tone_count);
  f.mtime = s.mtime;
  f.kind = static_cast<FileKind>(s.kind);
  return f;
}

std::size_t FilesSnapshot::memory_bytes() const {
  return slots_.capacity() * sizeof(Slot) + arena_.capacity() +
         table_.capacity() * sizeof(std::uint32_t);
}

// The folder part is cut off first, so a dot in a folder name does not count: "v1.2/readme" gives
// nothing, "a/b.tar.GZ" gives "gz" and ".profile" gives nothing.
std::string path_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower_case_full(name.substr(dot + 1));
}

}  // namespace quenzo
