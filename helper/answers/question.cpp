/*
 * Answers a question from the user's indexed files by chaining a hybrid search, a choice of
 * sources and one run of a local language model. The chosen list sets both the numbers in the
 * prompt and the order of the cited sources, so [2] in the answer means the second entry of the
 * reply. A failing step ends the request with its error, while an empty choice is a normal reply.
 */
#include "helper/answers/question.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <span>

#include "base/clock.h"
#include "core/search/query.h"
#include "core/search/hybrid.h"
#include "core/search/moments.h"
#include "helper/answers/text.h"
#include "helper/kits/kits.h"
#include "helper/search/search_reply.h"

namespace quenzo {
namespace {

// Asks for four times as many hits as there are source places, since several hits can share a file
// and short texts drop out.
SearchOptions answer_search_options() {
  SearchOptions o;
  o.limit = kAnswerHits;  // the other options as their defaults: a whole search, not typing
  return o;
}

}  // namespace

Result<std::vector<AnswerSource>> choose_answer_sources(SearchContext& ctx,
                                                        const std::vector<Hit>& hits) {
  std::vector<AnswerSource> chosen;
  for (const Hit& hit : hits) {
    if (chosen.size() == kAnswerSources) break;
    Result<std::optional<std::string>> stored = segment_text(ctx, hit.segment);
    if (!stored) return stored.error();
    // A segment with no stored text falls back to the excerpt; with neither, the text is empty and
    // the length check below rejects it.
    std::string text =
        answer_source_text(stored->has_value() ? **stored : hit.excerpt.value_or(""));
    // Tested before the file comparison, so a file whose best hit is too short can still come in
    // through a later one.
    if (!usable_answer_text(text)) continue;
    nlohmann::json object = hit_json(hit);
    bool same_file = false;
    for (const AnswerSource& s : chosen) same_file = same_file || s.hit["file"] == object["file"];
    if (same_file) continue;
    chosen.push_back({std::move(object), std::move(text)});
  }
  return chosen;
}

Result<nlohmann::json> answer_question(WorkerState& state, const std::string& question,
                                       const std::vector<float>& query_vector, bool vietnamese,
                                       std::chrono::milliseconds limit) {
  const Kit* kit = find_kit("answers");
  std::optional<std::string> program = kit ? kit_program(*kit) : std::nullopt;
  std::optional<std::string> model = kit ? kit_model_path(kit->files) : std::nullopt;
  // A null kit leaves program empty, so the test stops before *kit is dereferenced.
  if (!program || !model || !kit_ready(*kit)) return Error("the answers kit isn't there");

  const auto start = std::chrono::steady_clock::now();
  ParsedQuery query = parse_query(question, unix_now());
  Result<std::vector<Hit>> hits =
      hybrid_search(*state.search, query, std::span<const float>(query_vector), std::nullopt,
                    std::nullopt, answer_search_options());
  if (!hits) return hits.error();
  Result<std::vector<AnswerSource>> sources = choose_answer_sources(*state.search, *hits);
  if (!sources) return sources.error();
  if (sources->empty()) {
    return nlohmann::json{
        {"answer", nullptr}, {"sources", nlohmann::json::array()}, {"seconds", 0.0}};
  }

  Result<std::string> output =
      run_language_model(*program, *model, answer_prompt(*sources, question, vietnamese), limit);
  if (!output) return output.error();
  std::string answer = clean_model_output(*output);
  if (answer.empty()) return Error("the language model gave no answer");

  nlohmann::json cited = nlohmann::json::array();
  // Moving the hits out has to wait until answer_prompt has read their paths.
  for (AnswerSource& s : *sources) cited.push_back(std::move(s.hit));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return nlohmann::json{{"answer", std::move(answer)},
                        {"sources", std::move(cited)},
                        {"seconds", std::isfinite(seconds) ? nlohmann::json(seconds) : nullptr}};
}

}  // namespace quenzo
