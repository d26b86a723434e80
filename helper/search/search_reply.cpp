/*
 * Builds the reply JSON of the search ops and runs the ranking behind it. Request text becomes a
 * ParsedQuery in search_op_query: filters are parsed first, person names are then taken from the
 * text left over, and kind words are looked for last. run_search takes that query with its ready
 * vector, embeds the excluded words, ranks, and wraps hits, filters, row count and time into one
 * object. The two sides share state.text_ahead: search_text_ahead fills it and the next ranking
 * empties it, so both must derive query and options from the same request.
 */
#include "helper/search/search_reply.h"

#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/utf8.h"
#include "core/search/filters.h"
#include "core/text/path_json.h"
#include "core/text/text.h"
#include "helper/common/op_params.h"
#include "helper/common/record_json.h"
#include "helper/state/request_engines.h"

namespace quenzo {
namespace {

// A real as JSON: null when absent or not finite.
nlohmann::json real_or_null(std::optional<double> value) {
  // JSON has no spelling for NaN or infinity, so such a score goes out as null, just like a
  // missing one.
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

nlohmann::json text_list(const std::vector<std::string>& texts) {
  // Starting from array() makes an empty list go out as [], where a default json value would be
  // null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

}  // namespace

nlohmann::json hit_json(const Hit& hit) {
  nlohmann::json out = nlohmann::json::object();
  out["file"] = hit.file;
  put_path(out, "path", hit.path);
  out["kind"] = file_kind_json(hit.kind);
  out["score"] = real_or_null(hit.score);
  out["z"] = real_or_null(hit.z);
  out["cosine"] = real_or_null(hit.cosine);
  out["words"] = real_or_null(hit.words);
  out["segment"] = hit.segment;
  out["segment_kind"] = segment_kind_json(hit.segment_kind);
  out["loc"] = real_or_null(hit.loc);
  out["loc_end"] = real_or_null(hit.loc_end);
  out["excerpt"] = hit.excerpt ? nlohmann::json(*hit.excerpt) : nlohmann::json(nullptr);
  out["modified"] = real_or_null(hit.modified);
  out["size"] = hit.size;
  out["info"] = hit.info;
  out["strong"] = hit.strong;
  return out;
}

nlohmann::json hits_json(const std::vector<Hit>& hits) {
  nlohmann::json out = nlohmann::json::array();
  for (const Hit& hit : hits) out.push_back(hit_json(hit));
  return out;
}

nlohmann::json moment_json(const Moment& moment) {
  return {{"segment", moment.segment},
          {"kind", segment_kind_json(moment.kind)},
          {"loc", real_or_null(moment.loc)},
          {"loc_end", real_or_null(moment.loc_end)},
          {"z", real_or_null(moment.z)}};
}

nlohmann::json moments_json(const std::vector<Moment>& moments) {
  nlohmann::json out = nlohmann::json::array();
  for (const Moment& moment : moments) out.push_back(moment_json(moment));
  return out;
}

nlohmann::json filters_json(const ParsedQuery& query) {
  nlohmann::json kinds = nlohmann::json::array();
  for (FileKind kind : query.kinds) kinds.push_back(file_kind_json(kind));
  return {{"kind", kinds},
          {"folders", text_list(query.folders)},
          {"extensions", text_list(query.extensions)},
          {"after", real_or_null(query.after)},
          {"before", real_or_null(query.before)},
          {"negative", text_list(query.exclusions)},
          {"phrases", text_list(query.phrases)}};
}

// The hits a search returns: 30 when the request names no usable count, at
// least 1, and at most 500, which bounds the reply line and the work done per
// hit (its excerpt, its file's facts) however many a request asks for.
std::size_t search_limit(const nlohmann::json& request) {
  // For example, a limit of 0 gives 1, 750 gives 500, and an absent one gives 30. The comparisons
  // run on the 64-bit count before the cast, so a huge number cannot shrink into a small one where
  // size_t is narrower.
  std::optional<std::uint64_t> limit = param_count(request, "limit");
  if (!limit) return 30;
  if (*limit == 0) return 1;
  if (*limit > 500) return 500;
  return static_cast<std::size_t>(*limit);
}

SearchOptions worker_search_options(const nlohmann::json& request) {
  SearchOptions options;
  options.limit = search_limit(request);
  options.typing = param_flag(request, "typing");
  return options;
}

// Repeats the steps of search_op_query without building the people filter. The two must stay in
// step, or the caller prepares for an embedding the op does not make, or misses one it does.
bool search_embeds_words(const WorkerState& state, const std::string& q) {
  ParsedQuery query = parse_query(q, unix_now());
  auto [rest, names] = match_person_names(*state.search, query.text);
  if (!names.empty()) query.text = std::move(rest);
  return !is_blank(query.text) && !kinds_named_alone(query);
}

// Works without a state, so person names stay in the text: for a query that is just a known name
// this returns the name, while search_embeds_words says false.
std::optional<std::string> search_words_before_names(const std::string& q) {
  const ParsedQuery query = parse_query(q, unix_now());
  if (is_blank(query.text) || kinds_named_alone(query)) return std::nullopt;
  return query.text;
}

ParsedQuery search_op_query(WorkerState& state, const nlohmann::json& request) {
  ParsedQuery query = parse_query(param_text(request, "q"), unix_now());
  auto [rest, names] = match_person_names(*state.search, query.text);
  // The text is replaced only when a name matched; otherwise the parsed text stays as it was.
  if (!names.empty()) {
    query.text = std::move(rest);
    for (auto& name : names) query.people.push_back(std::move(name));
  }
  // Kind words alone are a kind filter: nothing to embed, and the reply's
  // filters show the kinds.
  if (std::optional<ParsedQuery> kinds = kinds_named_alone(query)) query = std::move(*kinds);
  return query;
}

void search_text_ahead(WorkerState& state, const nlohmann::json& request) {
  // No file is excluded here, and the options come from the same helper run_search uses, so that
  // the parked result fits the search that follows. A side parked earlier is overwritten.
  state.text_ahead = text_side_ahead(*state.search, search_op_query(state, request), std::nullopt,
                                     worker_search_options(request));
}

Result<nlohmann::json> run_search(WorkerState& state, const nlohmann::json& request,
                                  const ParsedQuery& query,
                                  std::optional<std::vector<float>> query_vector_value,
                                  std::optional<std::int64_t> excluded_file) {
  // The clock starts before the excluded words are embedded, so their cost counts in ms; the
  // query's own vector arrives ready made and does not.
  const auto t0 = std::chrono::steady_clock::now();

  // Excluded words are embedded once, joined, as one penalty vector.
  std::optional<std::vector<float>> negative;
  // Exclusions "dog" and "beach" are embedded as the single text "dog beach". With no exclusions
  // nothing is embedded and negative stays empty.
  if (!query.exclusions.empty()) {
    std::string joined;
    for (const auto& word : query.exclusions) {
      if (!joined.empty()) joined.push_back(' ');
      joined += word;
    }
    auto vector = query_vector(state, joined);
    if (!vector) return vector.error();
    negative = std::move(*vector);
  }

  // The spans only borrow from query_vector_value and negative, so both vectors must stay alive
  // and unchanged until hybrid_search returns. An absent vector stays an absent span, not an empty
  // one.
  std::optional<std::span<const float>> query_span;
  if (query_vector_value) query_span = std::span<const float>(*query_vector_value);
  std::optional<std::span<const float>> negative_span;
  if (negative) negative_span = std::span<const float>(*negative);

  // The exchange empties state.text_ahead as the call is made, so a parked side serves one ranking
  // at most, even when that ranking fails.
  auto hits = hybrid_search(*state.search, query, query_span, negative_span, excluded_file,
                            worker_search_options(request), std::exchange(state.text_ahead, std::nullopt));
  if (!hits) return hits.error();

  nlohmann::json reply = nlohmann::json::object();
  reply["hits"] = hits_json(*hits);
  reply["ms"] = ms_since(t0);
  reply["vectors"] = static_cast<std::uint64_t>(state.search->vectors().rows());
  reply["filters"] = filters_json(query);
  return reply;
}

}  // namespace quenzo
