/*
 * Collects evidence that files belong together from two sources and merges it in one union-find
 * over file ids. Equal hash and size pairs come from the store first. Picture rows are then
 * compared pair by pair in tiles on the pool, where each tile works on row numbers in its own
 * union and hands back a reduced list of links. Only the calling thread translates those rows to
 * file ids and touches the shared groups, so no locking is needed there. The finished groups are
 * sorted before the limit cuts them.
 */
#include "core/analyses/duplicates.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "core/analyses/vectors.h"
#include "core/search/scan.h"
#include "core/store/segments.h"

namespace quenzo {
namespace {

// Rows of i per task and rows of j per inner block: a block of j vectors
// stays in cache while every i of the tile meets it.
constexpr std::size_t kTileRows = 32;
constexpr std::size_t kInnerRows = 128;

// Union-find over row numbers, local to one tile; the smaller row is root.
struct RowUnion {
  std::vector<std::uint32_t> parent;
  explicit RowUnion(std::size_t n) : parent(n) {
    std::iota(parent.begin(), parent.end(), std::uint32_t{0});
  }
  // Each step also points the row at its grandparent, which shortens the path for later calls:
  // with 5 -> 3 -> 1, finding 5 leaves 5 -> 1.
  std::uint32_t find(std::uint32_t r) {
    while (parent[r] != r) r = parent[r] = parent[parent[r]];
    return r;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    parent[a] = b;
  }
};

// The links of rows i in [begin, end) with every j > i, as a forest: one
// (row, root row) pair per joined row, so at most one pair per row.
std::vector<std::pair<std::uint32_t, std::uint32_t>> tile_links(
    const std::vector<std::vector<float>>& vecs, std::size_t begin, std::size_t end,
    float threshold) {
  const std::size_t n = vecs.size();
  // Sized for all rows, not just the tile, because j runs to the end of the list.
  RowUnion rows(n);
  std::vector<std::uint32_t> touched;
  for (std::size_t j0 = begin + 1; j0 < n; j0 += kInnerRows) {
    const std::size_t j1 = std::min(n, j0 + kInnerRows);
    for (std::size_t i = begin; i < end && i + 1 < j1; ++i) {
      // Starting past i meets each pair once, in the tile that owns the smaller row: pair (5, 40)
      // belongs to the tile of rows 0 to 31, and the tile starting at 32 begins with j = 33.
      for (std::size_t j = std::max(j0, i + 1); j < j1; ++j) {
        if (dot_f32(vecs[i], vecs[j]) >= threshold) {
          rows.join(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
          touched.push_back(static_cast<std::uint32_t>(i));
          touched.push_back(static_cast<std::uint32_t>(j));
        }
      }
    }
  }
  // A row is noted once per match, so repeats are removed to give it a single link.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  for (std::uint32_t r : touched) {
    const std::uint32_t root = rows.find(r);
    // The root needs no link to itself: joined rows 4, 9 and 12 yield (9, 4) and (12, 4).
    if (root != r) links.emplace_back(r, root);
  }
  return links;
}

Status join_same_content(Store& store, FileUnion& groups) {
  // Files without a hash are left out, since grouping would otherwise put NULL hashes of equal
  // size together.
  Result<Statement> st = store.prepare(
      "SELECT group_concat(id) FROM files WHERE hash IS NOT NULL GROUP BY hash, size "
      "HAVING COUNT(*) > 1");
  if (!st) return st.error();
  for (;;) {
    Result<bool> row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    std::string list;
    if (Status read = st->read_row(list); !read) return read.error();
    // Chaining neighbours is enough to join a whole list: "3,8,12" unites 3 with 8, then 8 with
    // 12. Reset for every result row, so separate contents are not linked.
    std::optional<std::int64_t> previous;
    const char* p = list.data();
    const char* stop = p + list.size();
    while (p < stop) {
      std::int64_t id = 0;
      auto [next, ec] = std::from_chars(p, stop, id);
      // Unreadable text ends this list only; the ids already joined stay joined.
      if (ec != std::errc()) break;
      if (previous) union_files(groups, *previous, id);
      previous = id;
      p = next;
      if (p < stop && *p != ',') break;
      if (p < stop) ++p;
    }
  }
  return {};
}

// Keeps every image row of a file, not just the first, so any of them can match. The cap counts
// accepted rows, and the returned positions are what tile links refer to.
std::vector<std::size_t> picture_rows(const SearchContext& ctx) {
  const VectorIndex& index = ctx.vectors();
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < index.rows() && rows.size() < kDuplicateCandidateRows; ++r) {
    if (index.modalities[r] != static_cast<std::uint8_t>(Modality::image)) continue;
    const std::uint32_t slot = index.file_slots[r];
    if (slot == VectorIndex::kNoSlot) continue;
    const FileKind kind = ctx.files().facts_at(slot).kind;
    if (kind == FileKind::image || kind == FileKind::screenshot) rows.push_back(r);
  }
  return rows;
}

}  // namespace

// Walks up to the root, then walks again to rewrite the parents: 9 -> 7 -> 4 becomes 9 -> 4 and 7
// -> 4. An unknown id comes back as it is and is not inserted.
std::int64_t find_file_root(FileUnion& groups, std::int64_t id) {
  std::int64_t root = id;
  for (auto it = groups.find(root); it != groups.end() && it->second != root;
       it = groups.find(root))
    root = it->second;
  // Point the walked ids straight at the root for later finds.
  while (id != root) {
    auto it = groups.find(id);
    if (it == groups.end()) break;
    id = std::exchange(it->second, root);
  }
  return root;
}

void union_files(FileUnion& groups, std::int64_t a, std::int64_t b) {
  // An id already present keeps its parent; only a new one becomes its own root.
  groups.try_emplace(a, a);
  groups.try_emplace(b, b);
  std::int64_t ra = find_file_root(groups, a);
  std::int64_t rb = find_file_root(groups, b);
  if (ra == rb) return;
  if (ra < rb) std::swap(ra, rb);
  groups[ra] = rb;
}

Result<std::vector<std::vector<std::int64_t>>> find_duplicates(SearchContext& ctx,
                                                               float threshold,
                                                               std::size_t limit) {
  if (!ctx.loaded())
    if (Status s = ctx.load_vector_index(); !s) return s.error();
  FileUnion groups;
  if (Status s = join_same_content(ctx.store(), groups); !s) return s.error();

  const std::vector<std::size_t> rows = picture_rows(ctx);
  const std::vector<std::vector<float>> vecs = widen_rows(ctx, rows);
  // Rounds up so the last tile may be short: 70 rows make 3 tiles, the last with 6 rows.
  const std::size_t tiles = (vecs.size() + kTileRows - 1) / kTileRows;
  using Links = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const std::vector<Links> parts = ctx.pool().map<Links>(tiles, [&](std::size_t t) {
    return tile_links(vecs, t * kTileRows, std::min(vecs.size(), (t + 1) * kTileRows),
                      threshold);
  });
  const RowList<std::int64_t>& file_ids = ctx.vectors().file_ids;
  for (const Links& links : parts)
    for (auto [a, b] : links) {
      const std::int64_t fa = file_ids[rows[a]];
      const std::int64_t fb = file_ids[rows[b]];
      // Two rows of one file may match each other, which says nothing about duplicates.
      if (fa != fb) union_files(groups, fa, fb);
    }

  std::unordered_map<std::int64_t, std::vector<std::int64_t>> by_root;
  std::vector<std::int64_t> ids;
  ids.reserve(groups.size());
  for (const auto& entry : groups) ids.push_back(entry.first);
  for (std::int64_t id : ids) by_root[find_file_root(groups, id)].push_back(id);
  std::vector<std::vector<std::int64_t>> out;
  for (auto& entry : by_root) {
    if (entry.second.size() < 2) continue;
    // Hash map order is unspecified; sorting also puts the smallest id in front, which the
    // comparison below relies on.
    std::sort(entry.second.begin(), entry.second.end());
    out.push_back(std::move(entry.second));
  }
  // Each first id is unique, so this order is total and the result fixed.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a.front() < b.front();
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace quenzo
