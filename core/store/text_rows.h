// The full-text rows of the segments, kept in two FTS5 indexes over the same
// folded text: `fts` (porter stems, with the original text) and `fts_exact`
// (the words as written, without stemming), so search can put files that
// hold the typed form of a word before files that only share its stem.
// `fts_exact` keeps no text of its own: its content is `fts`'s name and body
// columns, so each row is stored once.
//
// Every writer of full-text rows goes through FullTextWriter and the delete
// statements here, so the two indexes always hold the same rowids and the
// exact index's entries always come from the text `fts` holds. Caller's Store
// and thread; failures carry the database's message.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "core/store/store.h"

namespace quenzo {

// The layout version kept under this meta key: none (or "1") before the
// exact-form index existed; "2" while it kept its own copy of the folded
// text; "3" once it reads that text from `fts` and holds every fts row.
inline constexpr std::string_view kSchemaVersionKey = "schema_version";
inline constexpr std::string_view kSchemaVersion = "3";

// Deletes the full-text rows of one file's segments from both indexes; run
// them in this order, and before the segments themselves go, since the rows
// are found through them. The exact index forgets a row by the text `fts`
// still holds for it, the words it was given when the row was written.
inline constexpr const char* kDeleteExactText =
    "INSERT INTO fts_exact(fts_exact, rowid, name, body)\n"
    "    SELECT 'delete', rowid, name, body FROM fts\n"
    "    WHERE rowid IN (SELECT id FROM segments WHERE file = ?)";
inline constexpr const char* kDeleteFullText =
    "DELETE FROM fts WHERE rowid IN (SELECT id FROM segments WHERE file = ?)";
// Makes `fts_exact` over `fts` and, once per database (the schema version in
// meta), builds it from the stored `fts` rows in one immediate transaction:
// an index made by an earlier build (without the exact index, or with one
// holding its own copy of the text, which is dropped) gains the exact forms
// without any file being read again. A failed build leaves the version as
// it was and is redone, whole, at the next open.
Status ensure_exact_text(Store& store);

// Inserts one full-text row into both indexes. The two statements are
// prepared once and reused; the writer must not outlive its Store.
class FullTextWriter {
 public:
  static Result<FullTextWriter> prepare(Store& store);
  // name and body are folded text; original is the text as given.
  Status add(std::int64_t segment_id, std::string_view name, std::string_view body,
             std::string_view original);

 private:
  Statement stemmed_;  // into fts
  Statement exact_;    // into fts_exact
};

}  // namespace quenzo
