// The three ops that find files: search (words and filters), similar (files
// like a segment or a file) and example (files like a picture, recording or
// video). Each begins by reloading the snapshots when another connection
// committed, and ends in run_search.
#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/utf8.h"
#include "core/store/file_table.h"
#include "core/search/filters.h"
#include "core/search/moments.h"
#include "core/text/path_json.h"
#include "core/text/text.h"
#include "helper/common/op_params.h"
#include "helper/ops/ops.h"
#include "helper/state/path_check.h"
#include "helper/search/search_reply.h"
#include "helper/state/request_engines.h"

namespace quenzo {
namespace {

// similar and example rank by a given vector: of the query only its filters
// act, so its words, exclusions and phrases are dropped.
ParsedQuery filters_only(const nlohmann::json& request) {
  ParsedQuery query = parse_query(param_text(request, "q"), unix_now());
  query.text.clear();
  query.exclusions.clear();
  query.phrases.clear();
  return query;
}

}  // namespace

OpResult op_search(WorkerState& state, const nlohmann::json& request) {
  if (Status fresh = refresh_if_changed(state); !fresh) return fresh.error();
  const auto t1 = std::chrono::steady_clock::now();

  ParsedQuery query = search_op_query(state, request);

  std::optional<std::vector<float>> vector;
  if (!is_blank(query.text)) {
    auto embedded = query_vector(state, query.text);
    if (!embedded) return embedded.error();
    vector = std::move(*embedded);
  }
  const double embed_ms = ms_since(t1);

  auto reply = run_search(state, request, query, std::move(vector), std::nullopt);
  if (!reply) return reply.error();
  (*reply)["embed_ms"] = embed_ms;
  (*reply)["ms"] = ms_since(t1);
  return reply;
}

OpResult op_similar(WorkerState& state, const nlohmann::json& request) {
  if (Status fresh = refresh_if_changed(state); !fresh) return fresh.error();
  std::optional<std::int64_t> segment = param_integer(request, "segment");
  std::optional<std::int64_t> file = param_integer(request, "file");
  if (!segment && !file) return Error("similar needs a segment or a file");
  if (!segment) segment = first_vector_segment(*state.search, *file);
  if (!segment) return Error("nothing to compare with");
  std::optional<std::vector<float>> vector = segment_vector(*state.search, *segment);
  if (!vector) return Error("nothing to compare with");
  return run_search(state, request, filters_only(request), std::move(vector), file);
}

OpResult op_example(WorkerState& state, const nlohmann::json& request) {
  if (Status fresh = refresh_if_changed(state); !fresh) return fresh.error();
  auto named = path_member(request, "path");
  if (!named) return named.error();
  if (!*named) return Error("example needs a path");
  const std::string path = std::move(**named);
  // The page sends any text as the path: nothing opens it unless it is an
  // indexed file or lies under a configured root.
  if (Status allowed = check_readable_path(state, path); !allowed) return allowed.error();
  auto vector = example_vector(state, path);
  if (!vector) return vector.error();
  ParsedQuery query = filters_only(request);
  auto row = file_by_path(state.store(), path);
  if (!row) return row.error();
  std::optional<std::int64_t> excluded;
  if (row->has_value()) excluded = (**row).id;
  return run_search(state, request, query, std::move(*vector), excluded);
}

}  // namespace quenzo
