// The meta table (its values by key, the embedding source that made the
// stored vectors, the vector generation) and the index counts. ensure_vector_source resets every file to pending when the
// source changed; index_counts counts files by state and kind, segments and
// vectors. Caller's Store and thread; failures carry the database's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/store/store.h"

namespace quenzo {

// The pinned revision of the embedding model files the worker downloads.
inline constexpr std::string_view kModelRevision = "bfcd298762cc34d0357ece5ebdd31791a3a374d8";

// "embeddinggemma-2@" + the first 12 characters of kModelRevision + "/q8_0/v1".
std::string vector_source_text();

// The stored value, nothing when no row has the key; a NULL value fails.
Result<std::optional<std::string>> get_meta(Store& store, std::string_view key);
// Stores the value under the key, replacing any earlier one.
Status set_meta(Store& store, std::string_view key, std::string_view value);
// Removes the key's row; no row is no failure.
Status delete_meta(Store& store, std::string_view key);

// true when the index was reset now because the stored source differed;
// a new database just records the source. The reset drops every segment and
// full-text row and sets every file pending; the value is stored after it.
Result<bool> ensure_vector_source(Store& store, std::string_view source);

// The vector generation: a random number that every change of a stored
// vector row replaces in the same transaction (insert, delete, update of a
// segment with a vector, so also cascades and resets), kept by triggers on
// segments whatever program writes. A copy of the vectors made beside the
// database is valid while the generation it was made at is current; a random
// value, unlike a count, is never met again by a database made anew.
//
// Creates the triggers and a first value when they are missing; a read-only
// database is left as it is.
Status ensure_vector_generation(Store& store);
// The current value; nothing when there is none or the triggers that keep it
// are not all there (then no copy can be checked against the database).
Result<std::optional<std::int64_t>> vector_generation(Store& store);

struct IndexCounts {
  std::int64_t files = 0;
  std::int64_t pending = 0;
  std::int64_t partial = 0;
  std::int64_t failed = 0;
  std::int64_t segments = 0;
  std::int64_t vectors = 0;
  // (kind word, rows) for the stored kind words that have rows, in
  // ascending byte order of the word.
  std::vector<std::pair<std::string, std::int64_t>> by_kind;
};

Result<IndexCounts> index_counts(Store& store);

}  // namespace quenzo
