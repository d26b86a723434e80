/*
 * Keeps single values in a key/value table and uses two of them to guard the stored vectors: the
 * name of the source that made them, and a random generation that changes whenever they do. A new
 * source name empties the index and queues every file again; database triggers renew the
 * generation, so C++ code only installs them and reads the number back. Both guards go through the
 * same key lookup, which tells a missing row from a failure. The last function tallies files,
 * segments and vectors for reporting.
 */
#include "core/store/meta.h"

#include <charconv>
#include <map>

#include "core/store/file_state.h"

namespace quenzo {

namespace {

// Ends the source text, so raising it changes that text, and a database that recorded the old one
// is reset when the new one reaches ensure_vector_source.
constexpr int kFormatVersion = 1;

// Each statement commits by itself, and the new value is stored only after
// all of them ran: a reset cut short is done again, whole, at the next start.
constexpr const char* kResetBatch =
    "INSERT INTO fts_exact(fts_exact) VALUES('delete-all'); DELETE FROM fts;\n"
    "DELETE FROM segments;\n"
    "UPDATE files SET state = 'pending', progress = 0, error = NULL, indexed_at = NULL;";

// The trigger SQL and the upsert in ensure_vector_generation spell this key out literally, so all
// of them must change together.
constexpr const char* kGenerationKey = "vector_generation";

// Each trigger stores a new random generation in the writing transaction.
constexpr const char* kGenerationTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS segments_vector_added AFTER INSERT ON segments
WHEN new.vec IS NOT NULL BEGIN
  INSERT INTO meta(key, value) VALUES('vector_generation', random())
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
END;
CREATE TRIGGER IF NOT EXISTS segments_vector_removed AFTER DELETE ON segments
WHEN old.vec IS NOT NULL BEGIN
  INSERT INTO meta(key, value) VALUES('vector_generation', random())
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
END;
CREATE TRIGGER IF NOT EXISTS segments_vector_changed AFTER UPDATE ON segments
WHEN old.vec IS NOT NULL OR new.vec IS NOT NULL BEGIN
  INSERT INTO meta(key, value) VALUES('vector_generation', random())
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
END;
)sql";

// Gives 0 to 3, matching by name and table only; a trigger added or renamed must also change this
// list and the 3 that both callers compare with.
constexpr const char* kCountTriggers =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'segments' AND name "
    "IN ('segments_vector_added', 'segments_vector_removed', 'segments_vector_changed')";

// Transcripts are segments, so the reset drops them too; the record of which
// files were transcribed must go with them, or those files would never be
// heard again. The table exists only once the speech pass has run.
Status forget_speech_scans(Store& store) {
  // The table is looked up first because a DELETE naming a missing table is an SQL error, which
  // would fail the whole reset.
  Result<std::int64_t> tables = store.scalar_int64(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'speech_scans'");
  if (!tables) return tables.error();
  if (*tables == 0) return {};
  return store.exec("DELETE FROM speech_scans");
}

}  // namespace

std::string vector_source_text() {
  // With the present constants this gives "embeddinggemma-2@bfcd298762cc/q8_0/v1".
  return "embeddinggemma-2@" + std::string(kModelRevision.substr(0, 12)) + "/q8_0/v" +
         std::to_string(kFormatVersion);
}

Result<std::optional<std::string>> get_meta(Store& store, std::string_view key) {
  Result<Statement> st = store.prepare("SELECT value FROM meta WHERE key = ?");
  if (!st) return st.error();
  if (Status s = st->bind_all(key); !s) return s.error();
  Result<bool> row = st->step();
  if (!row) return row.error();
  // An empty optional means no row; a row holding "" comes back as a present, empty string.
  if (!*row) return std::optional<std::string>();
  std::string value;
  if (Status read = st->read_row(value); !read) return read.error();
  return std::optional<std::string>(std::move(value));
}

Status set_meta(Store& store, std::string_view key, std::string_view value) {
  return store.run(
      "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      key, value);
}

Status delete_meta(Store& store, std::string_view key) {
  return store.run("DELETE FROM meta WHERE key = ?", key);
}

Result<bool> ensure_vector_source(Store& store, std::string_view source) {
  Result<std::optional<std::string>> stored = get_meta(store, "vector_source");
  if (!stored) return stored.error();
  if (*stored && **stored == source) return false;
  // With no recorded source nothing is deleted; the name is simply stored below.
  if (*stored) {
    if (Status s = store.exec(kResetBatch); !s) return s.error();
    if (Status s = forget_speech_scans(store); !s) return s.error();
  }
  if (Status s = set_meta(store, "vector_source", source); !s) return s.error();
  // Read before the write above, so it still describes the earlier state: false for a first
  // record, true after a reset.
  return stored->has_value();
}

Status ensure_vector_generation(Store& store) {
  // SQLite answers 1 for read-only, and creating triggers there would fail.
  if (sqlite3_db_readonly(store.handle(), "main") == 1) return {};
  Result<std::int64_t> triggers = store.scalar_int64(kCountTriggers);
  if (!triggers) return triggers.error();
  Result<std::optional<std::string>> stored = get_meta(store, kGenerationKey);
  if (!stored) return stored.error();
  // Leaving early keeps the current number; a new one at every start would make each existing copy
  // of the vectors look stale.
  if (*triggers == 3 && *stored) return {};
  // Vectors may have changed unseen while a trigger was missing, so a new
  // value goes with the triggers: no copy made before can pass for current.
  return store.transaction([&]() -> Status {
    if (Status s = store.exec(kGenerationTriggers); !s) return s;
    return store.exec(
        "INSERT INTO meta(key, value) VALUES('vector_generation', random()) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  });
}

Result<std::optional<std::int64_t>> vector_generation(Store& store) {
  Result<std::int64_t> triggers = store.scalar_int64(kCountTriggers);
  if (!triggers) return triggers.error();
  if (*triggers != 3) return std::optional<std::int64_t>();
  Result<std::optional<std::string>> stored = get_meta(store, kGenerationKey);
  if (!stored) return stored.error();
  if (!*stored) return std::optional<std::int64_t>();
  const std::string& text = **stored;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits 64 bits: "12x" stops at the x and yields nothing,
  // not 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(value);
}

Result<IndexCounts> index_counts(Store& store) {
  IndexCounts counts;
  Result<Statement> st =
      store.prepare("SELECT kind, state, COUNT(*) FROM files GROUP BY kind, state");
  if (!st) return st.error();
  std::map<std::string, std::int64_t> by_kind;  // std::string orders by bytes
  for (;;) {
    Result<bool> row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    std::string kind;
    std::string state;
    std::int64_t n = 0;
    if (Status read = st->read_row(kind, state, n); !read) return read.error();
    // Each row is one kind and state pair, so groups of 3 pending and 5 finished docs give files
    // 8, pending 3 and 8 under the doc kind. A state word that is not recognised still counts here
    // and by kind.
    counts.files += n;
    const std::optional<FileState> known = file_state_from_name(state);
    if (known == FileState::pending) counts.pending += n;
    if (known == FileState::partial) counts.partial += n;
    if (known == FileState::failed) counts.failed += n;
    by_kind[kind] += n;
  }
  counts.by_kind.assign(by_kind.begin(), by_kind.end());

  Result<std::int64_t> segments = store.scalar_int64("SELECT COUNT(*) FROM segments");
  if (!segments) return segments.error();
  counts.segments = *segments;
  Result<std::int64_t> vectors =
      store.scalar_int64("SELECT COUNT(*) FROM segments WHERE vec IS NOT NULL");
  if (!vectors) return vectors.error();
  counts.vectors = *vectors;
  return counts;
}

}  // namespace quenzo
