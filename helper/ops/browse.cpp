// The browsing ops (map, text, thread, moments, duplicates) and the small
// housekeeping ops (counts, ping, config, reload). Rows deleted between an
// analysis and the reply are left out quietly; any store error fails the op
// with nothing partial returned.
#include <sys/stat.h>

#include <optional>
#include <utility>
#include <string_view>

#include "base/clock.h"
#include "core/analyses/collection_map.h"
#include "core/analyses/duplicates.h"
#include "core/store/file_table.h"
#include "core/store/meta.h"
#include "core/search/query.h"
#include "core/text/path_json.h"
#include "core/settings/config_check.h"
#include "core/settings/paths.h"
#include "core/search/moments.h"
#include "core/analyses/thread_view.h"
#include "helper/ops/file_cards.h"
#include "helper/common/op_params.h"
#include "helper/ops/ops.h"
#include "helper/search/search_reply.h"
#include "helper/common/record_json.h"
#include "helper/state/request_engines.h"

namespace quenzo {

namespace {

// Used when the request gives no "limit"; the thread length, the number of duplicate groups and
// the number of listed failures below are fixed and cannot be set by a request.
constexpr std::uint64_t kMapLimit = 4000;
constexpr std::size_t kThreadSteps = 9;
constexpr double kDuplicateThreshold = 0.94;
constexpr std::size_t kDuplicateGroups = 200;
constexpr std::int64_t kFailureLimit = 50;

// Gives a view into the caller's text, so the result must not outlive it. Text made up of white
// space alone, like empty text, gives an empty view.
std::string_view trim_spaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\n\r\f\v";
  std::size_t begin = text.find_first_not_of(kSpaces);
  if (begin == std::string_view::npos) return {};
  // For "  a b " begin is 2 and the last other character sits at 4, so the length is 4 - 2 + 1 = 3
  // and the inner space stays.
  return text.substr(begin, text.find_last_not_of(kSpaces) - begin + 1);
}

// The size of the database's main file, null when it cannot be read.
nlohmann::json index_file_size(Store& store) {
  const char* path = sqlite3_db_filename(store.handle(), "main");
  struct stat info {};
  // SQLite gives a null or empty name for a temporary or in-memory database, which has no file to
  // measure.
  if (path == nullptr || *path == '\0' || ::stat(path, &info) != 0) return nullptr;
  // Only the main file is measured; a write-ahead log beside it is not part of the number.
  return static_cast<std::uint64_t>(info.st_size);
}

// Whether every card of the group has one content hash (and one size): only
// then are they copies byte for byte. A missing hash never counts as a match.
Result<bool> same_content(Store& store, const std::vector<nlohmann::json>& cards) {
  Result<Statement> st = store.prepare("SELECT hash, size FROM files WHERE id = ?");
  if (!st) return st.error();
  std::optional<std::pair<std::string, std::int64_t>> first;
  for (const nlohmann::json& card : cards) {
    // One statement serves all the cards, and SQLite refuses new bindings on a statement that has
    // been stepped until it is reset.
    st->reset();
    if (Status bound = st->bind_all(card["file"].get<std::int64_t>()); !bound) return bound.error();
    Result<bool> row = st->step();
    if (!row) return row.error();
    // A row deleted since the card was built ends the check the same way as a null hash: the group
    // is reported as alike, not identical.
    if (!*row || st->column_is_null(0)) return false;
    std::pair<std::string, std::int64_t> here;
    if (Status read = st->read_row(here.first, here.second); !read) return read.error();
    // The first card's pair becomes the reference and each later one is compared with it. Pairs
    // (h, 10), (h, 10), (h, 12) give false at the third card.
    if (!first) first = std::move(here);
    else if (*first != here) return false;
  }
  return true;
}

}  // namespace

// Builds the map from the search snapshots, then asks the store for each point's kind and path,
// since a map point brings only its file id and position.
OpResult op_map(WorkerState& state, const nlohmann::json& request) {
  if (Status fresh = refresh_if_changed(state); !fresh) return fresh.error();
  std::uint64_t limit = param_count(request, "limit").value_or(kMapLimit);
  auto map = build_map(*state.search, static_cast<std::size_t>(limit));
  if (!map) return map.error();
  nlohmann::json points = nlohmann::json::array();
  for (const MapPoint& point : map->points) {
    auto row = file_by_id(state.store(), point.file);
    if (!row) return row.error();
    if (!row->has_value()) continue;
    nlohmann::json p = {{"file", point.file},
                        {"x", static_cast<double>(point.x)},
                        {"y", static_cast<double>(point.y)},
                        {"kind", file_kind_json((*row)->kind)}};
    put_path(p, "path", (*row)->path);
    points.push_back(std::move(p));
  }
  nlohmann::json links = nlohmann::json::array();
  for (const MapLink& link : map->links) {
    links.push_back(nlohmann::json::array({link.from, link.to, static_cast<double>(link.weight)}));
  }
  return nlohmann::json{{"links", std::move(links)}, {"points", std::move(points)}};
}

// Looks the segment up without refresh_if_changed, unlike the ops around it that rank by vectors.
OpResult op_text(WorkerState& state, const nlohmann::json& request) {
  auto segment = param_integer(request, "segment");
  if (!segment) return Error("text needs a segment");
  auto text = segment_text(*state.search, *segment);
  if (!text) return text.error();
  // A segment without text is a normal reply with "text" set to null, so the caller can tell it
  // from a failed lookup, which is an error.
  nlohmann::json value = text->has_value() ? nlohmann::json(**text) : nlohmann::json(nullptr);
  return nlohmann::json{{"text", std::move(value)}};
}

// Follows the thread from the given file for at most kThreadSteps steps, then turns each step into
// a file card with its nearness added. Steps keep the order follow_thread gave them.
OpResult op_thread(WorkerState& state, const nlohmann::json& request) {
  if (Status fresh = refresh_if_changed(state); !fresh) return fresh.error();
  auto file = param_integer(request, "file");
  if (!file) return Error("thread needs a file");
  auto steps = follow_thread(*state.search, *file, kThreadSteps);
  if (!steps) return steps.error();
  nlohmann::json thread = nlohmann::json::array();
  for (const ThreadStep& step : *steps) {
    auto card = file_card(state, step.file);
    if (!card) return card.error();
    // The step is dropped and the thread goes on with the next one, so the reply can be shorter
    // than the steps found.
    if (!card->has_value()) continue;
    (**card)["nearness"] = static_cast<double>(step.nearness);
    thread.push_back(std::move(**card));
  }
  return nlohmann::json{{"thread", std::move(thread)}};
}

// Finds the places in one file that fit the words of "q". The query is parsed as for a search, but
// only its remaining text is used here; its filters do not narrow the moments.
OpResult op_moments(WorkerState& state, const nlohmann::json& request) {
  if (Status fresh = refresh_if_changed(state); !fresh) return fresh.error();
  auto file = param_integer(request, "file");
  if (!file) return Error("moments needs a file");
  ParsedQuery query = parse_query(param_text(request, "q"), unix_now());
  std::string text(trim_spaces(query.text));
  // Without words there is nothing to embed, so a query of filters alone gets an empty list and
  // not an error, and the text engine is not asked.
  if (text.empty()) return nlohmann::json{{"moments", nlohmann::json::array()}};
  auto vector = query_vector(state, text);
  if (!vector) return vector.error();
  auto moments = find_moments(*state.search, *file, *vector);
  if (!moments) return moments.error();
  return nlohmann::json{{"moments", moments_json(*moments)}};
}

// Turns groups of alike files into cards and marks the groups whose stored hashes and sizes agree.
// The request may set its own similarity threshold; the double is narrowed to the float that
// find_duplicates takes.
OpResult op_duplicates(WorkerState& state, const nlohmann::json& request) {
  if (Status fresh = refresh_if_changed(state); !fresh) return fresh.error();
  auto threshold =
      static_cast<float>(param_number(request, "threshold").value_or(kDuplicateThreshold));
  auto found = find_duplicates(*state.search, threshold, kDuplicateGroups);
  if (!found) return found.error();
  nlohmann::json groups = nlohmann::json::array();
  // identical[i] tells whether groups[i] is all one content, not merely alike.
  nlohmann::json identical = nlohmann::json::array();
  for (const auto& ids : *found) {
    auto cards = file_cards(state, ids);
    if (!cards) return cards.error();
    // file_cards leaves out deleted files, so a pair with one file gone has a single card left and
    // is no longer a duplicate. Skipping before either push keeps both arrays the same length.
    if (cards->size() < 2) continue;
    // Must run before the cards are moved into groups below, because it reads their "file"
    // members.
    auto same = same_content(state.store(), *cards);
    if (!same) return same.error();
    identical.push_back(*same);
    groups.push_back(std::move(*cards));
  }
  return nlohmann::json{{"groups", std::move(groups)}, {"identical", std::move(identical)}};
}

// Reads the store directly and needs no search snapshot, so there is no refresh. Each failure is a
// [path, error] pair, and "index_bytes" is null when the database file cannot be measured.
OpResult op_counts(WorkerState& state, const nlohmann::json&) {
  auto counts = index_counts(state.store());
  if (!counts) return counts.error();
  auto failed = failed_files(state.store(), kFailureLimit);
  if (!failed) return failed.error();
  nlohmann::json failures = nlohmann::json::array();
  for (const auto& [path, error] : *failed)
    failures.push_back(nlohmann::json::array({path, error}));
  return nlohmann::json{{"counts", counts_json(*counts)},
                        {"failures", std::move(failures)},
                        {"index_bytes", index_file_size(state.store())}};
}

// Reports the state as it stands, without touching the store or loading anything: "model" tells
// whether a text engine is held now, and "vectors" counts the rows of the snapshot in memory.
OpResult op_ping(WorkerState& state, const nlohmann::json&) {
  return nlohmann::json{{"model", state.text_engine.has_value()},
                        {"vectors", state.search->vectors().rows()}};
}

// The reply is an empty object; the effect is the replaced state.config.
OpResult op_config(WorkerState& state, const nlohmann::json&) {
  // The data home's settings, whatever --config the server started with.
  state.config = check_config_file(config_json_path()).config;
  return nlohmann::json::object();
}

// Loads the vector index unconditionally, where other ops go through refresh_if_changed. The count
// is read after the load, so it describes the new vectors.
OpResult op_reload(WorkerState& state, const nlohmann::json&) {
  if (Status loaded = state.search->load_vector_index(); !loaded) return loaded.error();
  return nlohmann::json{{"vectors", state.search->vectors().rows()}};
}

}  // namespace quenzo
