// The collections ops: list the saved searches (with their fresh numbers
// when asked), add one stamped with the newest files id, mark one seen, and
// remove one. Rows live in the collections table with its mark column.
#include <cmath>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "core/search/search.h"
#include "core/text/text.h"
#include "helper/common/op_params.h"
#include "helper/ops/ops.h"
#include "helper/ops/collection_marks.h"
#include "helper/state/request_engines.h"

namespace quenzo {

namespace {

// One row of the collections table. mark is a files id, not a time: files with a larger id count
// as new to this collection.
struct CollectionRow {
  std::int64_t id = 0;
  std::string name;
  std::string query;
  double created = 0.0;
  std::int64_t mark = 0;
};

// JSON has no form for NaN or infinity, so such a value is sent as null.
nlohmann::json real_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// Reads all the rows, oldest first, before returning, so the statement is finished before a caller
// runs searches on the same store.
Result<std::vector<CollectionRow>> read_collections(Store& store) {
  auto st = store.prepare("SELECT id, name, query, created, mark FROM collections ORDER BY created");
  if (!st) return st.error();
  std::vector<CollectionRow> rows;
  while (true) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    CollectionRow row;
    // The fields are filled by position and must stay in the order of the SELECT's columns.
    Status read = st->read_row(row.id, row.name, row.query, row.created, row.mark);
    if (!read) return read.error();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// MAX over an empty table is NULL, which COALESCE turns into 0.
Result<std::int64_t> newest_file_id(WorkerState& state) {
  return state.store().scalar_int64("SELECT COALESCE(MAX(id), 0) FROM files");
}

// Runs the saved search in full and counts afterwards. With mark 120, strong hits 118 and 121 and
// a weak hit 130 give 1. It does not refresh the snapshots; op_collections does that first.
Result<std::uint64_t> fresh_count(WorkerState& state, const std::string& query,
                                  std::int64_t mark) {
  // Parsed at the current time, so relative dates move with the clock.
  const ParsedQuery parsed = parse_query(query, unix_now());
  const std::string words = std::string(trim_white_space(parsed.text));
  std::optional<std::vector<float>> vector;
  // A search made of filters alone has no words to embed; it runs without a vector.
  if (!words.empty()) {
    auto v = query_vector(state, words);
    if (!v) return v.error();
    vector = std::move(*v);
  }
  SearchOptions options;
  // The limit also bounds the result: a collection never shows more than 200 fresh files, and hits
  // at or below the mark use up places too.
  options.limit = 200;  // the other options as their defaults: a whole search, not typing
  std::optional<std::span<const float>> view;
  // The span borrows the vector's memory, so vector has to live until hybrid_search returns.
  if (vector) view = std::span<const float>(*vector);
  auto hits = hybrid_search(*state.search, parsed, view, std::nullopt, std::nullopt, options);
  if (!hits) return hits.error();
  std::uint64_t count = 0;
  for (const Hit& hit : *hits)
    if (hit.strong && hit.file > mark) ++count;
  return count;
}

OpResult op_collections(WorkerState& state, const nlohmann::json& request) {
  auto rows = read_collections(state.store());
  if (!rows) return rows.error();
  const bool fresh = param_flag(request, "fresh");
  if (fresh) {
    // Done once before the loop, and only when fresh numbers are wanted; a plain listing needs
    // just the rows. Unlike a failing saved search, a failed refresh fails the op.
    if (Status refreshed = refresh_if_changed(state); !refreshed) return refreshed.error();
  }
  nlohmann::json list = nlohmann::json::array();
  for (const CollectionRow& row : *rows) {
    std::uint64_t count = 0;
    if (fresh) {
      // A saved search that cannot run shows no fresh files; the list stands.
      auto counted = fresh_count(state, row.query, row.mark);
      // On an error count keeps its 0, the same number as for a collection with nothing new.
      if (counted) count = *counted;
    }
    list.push_back({{"id", row.id},
                    {"name", row.name},
                    {"query", row.query},
                    {"created", real_or_null(row.created)},
                    {"fresh", count}});
  }
  return nlohmann::json{{"collections", std::move(list)}};
}

// Both texts are trimmed before the check, so a name of spaces is refused. The search is stored as
// text and parsed at each count.
OpResult op_collection_add(WorkerState& state, const nlohmann::json& request) {
  const std::string name = std::string(trim_white_space(param_text(request, "name")));
  const std::string query(trim_white_space(param_text(request, "q")));
  if (name.empty() || query.empty()) return Error("a collection needs a name and a search");
  const double created = unix_now();
  // Stamping with the present maximum means files already indexed are not fresh. If the newest id
  // is 500, only files from 501 on can count.
  auto mark = newest_file_id(state);
  if (!mark) return mark.error();
  Status inserted = state.store().run(
      "INSERT INTO collections(name, query, created, mark) VALUES(?, ?, ?, ?)", name, query, created, *mark);
  if (!inserted) return inserted.error();
  // The row id belongs to the latest insert on this connection, so no other insert may come
  // between.
  return nlohmann::json{{"id", state.store().last_insert_rowid()}};
}

// Moves the mark up to the newest file, which brings the fresh number to 0 until a file with a
// larger id is found. An id without a row changes nothing and still gets the empty reply.
OpResult op_collection_seen(WorkerState& state, const nlohmann::json& request) {
  const auto id = param_integer(request, "collection");
  if (!id) return Error("which collection?");
  auto mark = newest_file_id(state);
  if (!mark) return mark.error();
  Status updated = state.store().run("UPDATE collections SET mark = ? WHERE id = ?", *mark, *id);
  if (!updated) return updated.error();
  return nlohmann::json::object();
}

// Deletes only the saved search, not the files it finds. Removing an id that is already gone
// succeeds as well.
OpResult op_collection_remove(WorkerState& state, const nlohmann::json& request) {
  const auto id = param_integer(request, "collection");
  if (!id) return Error("which collection?");
  Status removed = state.store().run("DELETE FROM collections WHERE id = ?", *id);
  if (!removed) return removed.error();
  return nlohmann::json::object();
}

}  // namespace quenzo
