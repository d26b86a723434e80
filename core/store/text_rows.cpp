#include "core/store/text_rows.h"

#include <string>

#include "core/store/meta.h"

namespace quenzo {

namespace {

// The same unicode61 words as `fts`, accents folded the same way, but no
// stemming. Its content is `fts` itself (the name and body columns), so the
// folded text is stored once; rows are written with the same values `fts`
// gets and deleted with the values `fts` holds.
constexpr const char* kCreateExact =
    "CREATE VIRTUAL TABLE fts_exact USING fts5(\n"
    "  name, body, content = 'fts', tokenize = 'unicode61 remove_diacritics 2'\n"
    ")";

// Row by row from fts: FTS5's own 'rebuild' cannot read an FTS5 table as
// its content.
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
        // An exact index of an earlier layout (its own copy of the text, or
        // half filled) goes whole; the new one is built from `fts` alone.
        if (Status s = store.exec("DROP TABLE IF EXISTS fts_exact"); !s) return s;
        if (Status s = store.exec(kCreateExact); !s) return s;
        if (Status s = store.exec(kFillExact); !s) return s;
        return set_meta(store, kSchemaVersionKey, kSchemaVersion);
      },
      TxMode::immediate);
}

Result<FullTextWriter> FullTextWriter::prepare(Store& store) {
  FullTextWriter w;
  Result<Statement> stemmed =
      store.prepare("INSERT INTO fts(rowid, name, body, original) VALUES(?, ?, ?, ?)");
  if (!stemmed) return stemmed.error();
  // A plain insert: the index has no rows of its own to replace, and a
  // replace would forget the row by the text just written to `fts`.
  Result<Statement> exact =
      store.prepare("INSERT INTO fts_exact(rowid, name, body) VALUES(?, ?, ?)");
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
