#include "core/store/full_text.h"

#include <string>

namespace quenzo {

namespace {

// The same unicode61 words as `fts`, accents folded the same way, but no
// stemming. It keeps its own copy of name and body: deleting by rowid then
// never depends on the other table's content, so a row missing from one
// index can never corrupt the other.
constexpr const char* kCreateExact =
    "CREATE VIRTUAL TABLE IF NOT EXISTS fts_exact USING fts5(\n"
    "  name, body, tokenize = 'unicode61 remove_diacritics 2'\n"
    ")";

constexpr const char* kFillExact =
    "INSERT INTO fts_exact(rowid, name, body) SELECT rowid, name, body FROM fts";

constexpr const char* kLayoutState =
    "SELECT (SELECT value FROM meta WHERE key = ?),\n"
    "       EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'fts_exact')";

// True when the exact index exists and the version says it was filled.
Result<bool> exact_text_ready(Store& store) {
  Result<Statement> st = store.prepare(kLayoutState);
  if (!st) return st.error();
  if (Status b = st->bind_all(kSchemaVersionKey); !b) return b.error();
  Result<bool> row = st->step();
  if (!row) return row.error();
  if (!*row || st->column_is_null(0)) return false;
  Result<std::string> version = st->column_text(0);
  if (!version) return false;  // a value of another type: fill again
  Result<std::int64_t> exists = st->column_int64(1);
  if (!exists) return exists.error();
  return *version == kSchemaVersion && *exists == 1;
}

}  // namespace

Status ensure_exact_text(Store& store) {
  Result<bool> ready = exact_text_ready(store);
  if (!ready) return ready.error();
  if (*ready) return {};
  // Immediate: two processes opening an old index at once must not both
  // fill it; the second finds the version set once it gets the lock.
  return store.transaction(
      [&]() -> Status {
        Result<bool> again = exact_text_ready(store);
        if (!again) return again.error();
        if (*again) return {};
        if (Status s = store.exec(kCreateExact); !s) return s;
        // Rows left by a build that wrote only `fts` must not stay twice.
        if (Status s = store.exec("DELETE FROM fts_exact"); !s) return s;
        if (Status s = store.exec(kFillExact); !s) return s;
        Result<Statement> put = store.prepare(
            "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = "
            "excluded.value");
        if (!put) return put.error();
        return put->execute(kSchemaVersionKey, kSchemaVersion);
      },
      TxMode::immediate);
}

Result<FullTextWriter> FullTextWriter::prepare(Store& store) {
  FullTextWriter w;
  Result<Statement> stemmed =
      store.prepare("INSERT INTO fts(rowid, name, body, original) VALUES(?, ?, ?, ?)");
  if (!stemmed) return stemmed.error();
  // REPLACE: a row stranded by a deletion that went past the store (a files
  // row deleted directly, or only `fts` cleared) must not keep the segment
  // that reuses its id from being written.
  Result<Statement> exact =
      store.prepare("INSERT OR REPLACE INTO fts_exact(rowid, name, body) VALUES(?, ?, ?)");
  if (!exact) return exact.error();
  w.stemmed_ = std::move(*stemmed);
  w.exact_ = std::move(*exact);
  return w;
}

Status FullTextWriter::add(std::int64_t segment_id, std::string_view name, std::string_view body,
                           std::string_view original) {
  if (Status s = stemmed_.execute(segment_id, name, body, original); !s) return s;
  return exact_.execute(segment_id, name, body);
}

}  // namespace quenzo
