// answer_question: the body of the ask_files op once the question and its
// vector are known. Checks the answers kit, searches the index, takes up to
// six sources (one per file, at most 1400 characters each), runs the kit's
// language model on the prompt and replies {answer, sources, seconds}; with
// no usable source it replies {answer: null, sources: [], seconds: 0}
// without running anything. Main thread of the request server. Failures:
// "the answers kit isn't there", "the language model gave no answer", and
// the search's, store's and program run's errors unchanged.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/search/hybrid.h"
#include "helper/answers/run.h"
#include "helper/answers/text.h"
#include "helper/state/worker_state.h"

namespace quenzo {

inline constexpr std::size_t kAnswerHits = 24;    // hits searched
inline constexpr std::size_t kAnswerSources = 6;  // sources kept of them

// Walks the hits in ranking order and keeps at most kAnswerSources: each
// with the full text of its segment (else its excerpt) cleaned by
// answer_source_text, skipping texts too short to use and files already chosen.
Result<std::vector<AnswerSource>> choose_answer_sources(SearchContext& ctx,
                                                        const std::vector<Hit>& hits);

Result<nlohmann::json> answer_question(WorkerState& state, const std::string& question,
                                       const std::vector<float>& query_vector, bool vietnamese,
                                       std::chrono::milliseconds limit = kLanguageModelLimit);

}  // namespace quenzo
