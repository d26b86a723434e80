/*
 * Builds and refreshes the three snapshots from the store. The files load turns each files row
 * into filter facts. The vectors load takes a matching vectors file when there is one and reads
 * the segments rows otherwise, then may start a background write of that file. Both loads end by
 * linking every vector row to its file's slot, so the links are right whichever snapshot was
 * reloaded last. The background writer reads the vector lists in place, so they may be dropped
 * only after it is cancelled. A commit stamp lets a full reload keep a files snapshot that is
 * still current.
 */
#include "core/search/context.h"

#include <bit>

#include <nlohmann/json.hpp>

#include "core/search/vector_file.h"
#include "core/store/meta.h"
#include "core/store/segments.h"
#include "core/text/text.h"

namespace quenzo {

static_assert(std::endian::native == std::endian::little,
              "the matrix keeps the stored little-endian halves as they are");

namespace {

// Two bytes for each binary16 value. The row loader skips a blob of any other length.
constexpr std::size_t kVectorBytes = kVectorDims * 2;

// A word outside the three known ones still gets a code, so its row is loaded and can be scored
// like the others.
std::uint8_t modality_code(std::string_view word) {
  if (word == "text") return 0;
  if (word == "image") return 1;
  if (word == "audio") return 2;
  return 3;
}

// Both members stay empty when the info text gives nothing usable, which the filters read as a
// file without tones or focus.
struct PictureFacts {
  std::vector<std::string> tones;
  std::string focus;
};

// The JSON is parsed only when the text holds one of the keys in quotes, so
// the many rows without picture facts cost no parse.
PictureFacts picture_facts(std::string_view info) {
  PictureFacts facts;
  const bool has_tones = info.find("\"tones\"") != std::string_view::npos;
  const bool has_focus = info.find("\"focus\"") != std::string_view::npos;
  if (!has_tones && !has_focus) return facts;
  // With exceptions turned off, malformed text comes back as a discarded value instead of
  // throwing, so one bad row loses only its own picture facts and the load goes on.
  nlohmann::json j = nlohmann::json::parse(info, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return facts;
  if (has_tones) {
    // The quoted key may have been found inside a nested object or a string value, so it is looked
    // up again at the top level and its type checked. Array entries that are not strings are
    // passed over.
    auto it = j.find("tones");
    if (it != j.end() && it->is_array())
      for (const nlohmann::json& t : *it)
        if (t.is_string()) facts.tones.push_back(t.get<std::string>());
  }
  if (has_focus) {
    auto it = j.find("focus");
    if (it != j.end() && it->is_string()) facts.focus = it->get<std::string>();
  }
  return facts;
}

FileKind kind_or_doc(std::string_view word) {
  return file_kind_from_name(word).value_or(FileKind::doc);
}

}  // namespace

// Counts capacity rather than size, so spare room left by growing lists is included.
std::size_t VectorIndex::memory_bytes() const {
  return matrix.capacity() * sizeof(std::uint16_t) +
         (segment_ids.capacity() + file_ids.capacity()) * sizeof(std::int64_t) +
         modalities.capacity() + counted.capacity() +
         file_slots.capacity() * sizeof(std::uint32_t);
}

// A loader error is dropped here rather than returned. With the map empty, a query that names a
// person matches no file, while other searches work as before.
void SearchContext::refresh_people() {
  Result<PeopleMap> map = load_people_ ? load_people_(*store_) : PeopleMap();
  people_ = map ? std::move(*map) : PeopleMap();
}

void SearchContext::reset_vector_index() {
  // The writer may still be reading these lists, so it has to stop before they are freed.
  file_writer_.cancel();
  vectors_ = VectorIndex();
}

// The old stamp is cleared first and the new one stored only at the very end, so a load that fails
// halfway leaves no stamp and the next full load rebuilds the files. The new stamp is taken before
// the rows are read: a commit landing in between makes it look out of date, which costs a rebuild
// but never keeps old facts.
Status SearchContext::load_files_snapshot() {
  files_stamp_.reset();
  const std::optional<std::pair<std::int64_t, std::int64_t>> stamp = commit_stamp();
  files_.clear();
  Result<Statement> st = store_->prepare("SELECT id, kind, path, mtime, info FROM files");
  if (!st) return st.error();
  while (true) {
    Result<bool> row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    std::int64_t id = 0;
    std::string kind;
    std::string path;
    double mtime = 0.0;
    if (Status read = st->read_row(id, kind, path, mtime); !read) return read.error();
    std::string info;
    // Column 4 is info. When it is NULL or not text the file is still added, just without picture
    // facts.
    if (sqlite3_column_type(st->handle(), 4) == SQLITE_TEXT) {
      Result<std::string> text = st->column_text(4);
      if (text) info = std::move(*text);
    }
    const PictureFacts facts = picture_facts(info);
    files_.add(id, fold_text(path), path_extension(path), facts.tones, facts.focus, mtime,
               kind_or_doc(kind));
  }
  files_.shrink();
  // The rebuild may have given files other slots, so the slot kept for each vector row is looked
  // up again.
  link_rows_to_files();
  refresh_people();
  files_stamp_ = stamp;
  return {};
}

// Collects into a local index and returns it, so an error on any row leaves the context's own
// vectors untouched.
Result<VectorIndex> SearchContext::read_vector_rows() {
  Result<Statement> count = store_->prepare("SELECT COUNT(*) FROM segments WHERE vec IS NOT NULL");
  if (!count) return count.error();
  Result<bool> has = count->step();
  if (!has) return has.error();
  std::int64_t expected = 0;
  if (*has) {
    if (Status read = count->read_row(expected); !read) return read.error();
  }
  VectorIndex v;
  // Only a hint: rows written since the count simply make the lists grow.
  const std::size_t hint = expected > 0 ? static_cast<std::size_t>(expected) : 0;
  v.matrix.reserve(hint * kVectorDims);
  v.segment_ids.reserve(hint);
  v.file_ids.reserve(hint);
  v.modalities.reserve(hint);
  v.counted.reserve(hint);

  Result<Statement> st = store_->prepare(
      "SELECT id, file, modality, late, vec FROM segments WHERE vec IS NOT NULL ORDER BY id");
  if (!st) return st.error();
  while (true) {
    Result<bool> row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    std::span<const std::uint8_t> vec;
    // The blob is read and checked before the other columns and before the first append. The lists
    // are parallel, so a row must be skipped as a whole or added to all of them.
    if (Status read = st->read_columns(4, vec); !read) return read.error();
    if (vec.size() != kVectorBytes) continue;  // not a vector of this model
    // Not all numbers: it would make every similarity and the statistics of
    // the whole collection meaningless, so it is never counted nor scored.
    if (!finite_half_vector(vec)) continue;
    std::int64_t id = 0;
    std::int64_t file = 0;
    std::string modality;
    std::int64_t late = 0;
    if (Status read = st->read_row(id, file, modality, late); !read) return read.error();
    v.matrix.append(vec.data(), kVectorDims);
    v.segment_ids.push_back(id);
    v.file_ids.push_back(file);
    v.modalities.push_back(modality_code(modality));
    v.counted.push_back(late == 0 ? 1 : 0);
  }
  return v;
}

// Without a generation there is no path either, so the rows are read and no file is written. That
// is also why the generation can be dereferenced wherever a path is set.
Status SearchContext::load_vectors_in_snapshot() {
  Result<std::optional<std::int64_t>> generation = vector_generation(*store_);
  if (!generation) return generation.error();
  const std::optional<std::string> path =
      *generation ? vector_file_path(*store_) : std::optional<std::string>();
  std::optional<VectorIndex> copy;
  if (path) copy = read_vector_file(*path, **generation, *pool_);
  if (copy) {
    vectors_ = std::move(*copy);
  } else {
    Result<VectorIndex> rows = read_vector_rows();
    if (!rows) return rows.error();
    vectors_ = std::move(*rows);
  }
  vectors_.loaded = true;
  link_rows_to_files();
  if (path && !copy) {
    // The lists stay as they are until the next reset, which stops the
    // writer first. A failed write only means the next start reads the rows.
    file_writer_.start(*path, **generation, vectors_, file_write_delay_);
  }
  return {};
}

Status SearchContext::load_vectors() {
  // The generation and the rows (or the file checked against it) are read in
  // one read transaction, so they describe the same committed state.
  const bool own_transaction = sqlite3_get_autocommit(store_->handle()) != 0;
  // Autocommit is off when the caller already has a transaction open. SQLite refuses a nested
  // BEGIN, so the load then runs inside the caller's transaction and leaves ending it to the
  // caller.
  if (own_transaction) {
    if (Status s = store_->exec("BEGIN DEFERRED"); !s) return s;
  }
  Status loaded = load_vectors_in_snapshot();
  if (own_transaction) {
    Status ended = store_->exec("COMMIT");
    // A failed COMMIT can leave the transaction open, which autocommit still being off shows.
    // Rolling back keeps the connection usable for the next load.
    if (!ended && sqlite3_get_autocommit(store_->handle()) == 0) (void)store_->exec("ROLLBACK");
    // The load itself succeeded and may have started the writer on these lists, so the writer is
    // cancelled before they are dropped.
    if (loaded && !ended) {
      file_writer_.cancel();
      vectors_ = VectorIndex();
      return ended;
    }
  }
  // No cancel is needed here: the writer is started as the last step of a load, after everything
  // that can fail.
  if (!loaded) vectors_ = VectorIndex();
  return loaded;
}

// Runs while the vectors are still alive, since members are destroyed only after this body and the
// writer reads them.
SearchContext::~SearchContext() { finish_file_write(); }

void SearchContext::link_rows_to_files() {
  VectorIndex& v = vectors_;
  v.file_slots.resize(v.rows());
  // Blocks of rows on the pool, each looking a file up once for each run of
  // its rows (a file's rows mostly sit together).
  constexpr std::size_t kBlockRows = std::size_t{1} << 16;
  // The division rounds up: 70000 rows give 2 blocks, the second covering rows 65536 to 69999.
  // Each block writes only its own range of slots, so the threads need no lock.
  pool_->for_each((v.rows() + kBlockRows - 1) / kBlockRows, [&](std::size_t b) {
    const std::size_t first = b * kBlockRows;
    const std::size_t end = std::min(v.rows(), first + kBlockRows);
    std::int64_t last_file = 0;
    std::uint32_t last_slot = VectorIndex::kNoSlot;
    for (std::size_t row = first; row < end; ++row) {
      // The first row of a block always looks its file up, because the starting value 0 of
      // last_file could equal a real id and would then wrongly keep kNoSlot.
      if (row == first || v.file_ids[row] != last_file) {
        last_file = v.file_ids[row];
        std::optional<std::size_t> slot = files_.slot_of(last_file);
        last_slot = slot ? static_cast<std::uint32_t>(*slot) : VectorIndex::kNoSlot;
      }
      v.file_slots[row] = last_slot;
    }
  });
}

// Any failure gives nothing instead of an error, and the caller takes an unknown stamp as changed.
std::optional<std::pair<std::int64_t, std::int64_t>> SearchContext::commit_stamp() {
  // data_version moves with other connections' commits, total_changes with
  // this one's own writes.
  Result<Statement> st = store_->prepare("PRAGMA data_version");
  if (!st) return std::nullopt;
  Result<bool> row = st->step();
  if (!row || !*row) return std::nullopt;
  std::int64_t version = 0;
  if (!st->read_row(version)) return std::nullopt;
  return std::pair{version, static_cast<std::int64_t>(sqlite3_total_changes64(store_->handle()))};
}

Status SearchContext::load_vector_index() {
  // Emptied first, so a files reload below has no rows to link. The links are made once, after the
  // vectors are in.
  reset_vector_index();
  const std::optional<std::pair<std::int64_t, std::int64_t>> now = commit_stamp();
  if (!now || !files_stamp_ || *files_stamp_ != *now) {
    if (Status s = load_files_snapshot(); !s) return s;
  }
  return load_vectors();
}

std::vector<float> SearchContext::row_vector(std::size_t row) const {
  std::span<const std::uint16_t> halves = vectors_.row(row);
  std::vector<float> out(kVectorDims);
  for (std::size_t i = 0; i < kVectorDims; ++i) out[i] = float_from_half_software(halves[i]);
  return out;
}

std::size_t SearchContext::memory_bytes() const {
  std::size_t people = 0;
  // The people share is an estimate with flat amounts per file and per key; the other two
  // snapshots report their capacities.
  for (const auto& [key, files] : people_) people += key.capacity() + files.size() * 16 + 64;
  return vectors_.memory_bytes() + files_.memory_bytes() + people;
}

// When the load fails the context is destroyed, and the store moved into it goes with it.
Result<std::unique_ptr<SearchContext>> new_search_context(Store store, bool load_vectors,
                                                          Pool* pool, PeopleLoader people) {
  auto ctx = std::make_unique<SearchContext>(std::move(store), pool, std::move(people));
  Status s = load_vectors ? ctx->load_vector_index() : ctx->load_files_snapshot();
  if (!s) return s.error();
  return ctx;
}

}  // namespace quenzo
