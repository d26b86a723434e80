// The JSON the searching ops answer with: one object per Hit and per Moment
// (every optional field present, null when absent), the filters echo of a
// parsed query, and run_search, the common body of the search, similar and
// example ops that ranks with the worker's fixed options and builds the
// SearchReply {filters, hits, ms, vectors}, and which words of a query the
// search op embeds. Main thread of the request server only (the words
// before names: any thread). Errors: query_vector's and hybrid_search's,
// unchanged.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/search/query.h"
#include "core/search/hybrid.h"
#include "core/search/moments.h"
#include "helper/state/worker_state.h"

namespace quenzo {

nlohmann::json hit_json(const Hit& hit);
nlohmann::json hits_json(const std::vector<Hit>& hits);
nlohmann::json moment_json(const Moment& moment);
nlohmann::json moments_json(const std::vector<Moment>& moments);
// kind, folders, extensions, after, before, negative, phrases of the query.
nlohmann::json filters_json(const ParsedQuery& query);

// The request's limit: a non-negative integer clamped to 1..500, else 30.
std::size_t search_limit(const nlohmann::json& request);
// The options every search of the worker runs with, limit and typing from
// the request.
SearchOptions worker_search_options(const nlohmann::json& request);

// Whether the search op embeds words of the query text q: some are left
// once its filters and the person names the state knows are taken out, and
// they are not kind words alone (a kind filter then). The one-query command asks, to load the vectors while the engine loads.
bool search_embeds_words(const WorkerState& state, const std::string& q);
// What the search op embeds for q before any store is open: the words left
// once the filters are taken out, or none when only white space or kind
// words alone are left.
// Person names the store knows may still take some of them.
std::optional<std::string> search_words_before_names(const std::string& q);

// The query the search op searches for the request's q: the person names
// the state knows taken out as people filters, kind words alone made the
// kind filter.
ParsedQuery search_op_query(WorkerState& state, const nlohmann::json& request);
// The full-text part of the search op's ranking for the request, run into
// the state while the query's vector is still being made elsewhere: that
// op then takes it rather than running it again (same results).
void search_text_ahead(WorkerState& state, const nlohmann::json& request);

// Ranks the query (with a negative vector from its excluded words, if any)
// and builds the SearchReply; ms covers this call only. A full-text side run
// ahead into the state is taken, or dropped when it was for another search.
Result<nlohmann::json> run_search(WorkerState& state, const nlohmann::json& request,
                                  const ParsedQuery& query,
                                  std::optional<std::vector<float>> query_vector,
                                  std::optional<std::int64_t> excluded_file);

}  // namespace quenzo
