// The ask_files op: reads the question and the language wish, embeds the
// whole question (filter words included) and hands over to answer_question.
// The question is checked before the kit, so a blank one fails the same with
// or without the answers kit.
#include <string>

#include "helper/answers/question.h"
#include "core/text/text.h"
#include "helper/answers/text.h"
#include "helper/common/op_params.h"
#include "helper/ops/ops.h"
#include "helper/state/request_engines.h"

namespace quenzo {

OpResult op_ask_files(WorkerState& state, const nlohmann::json& request) {
  if (Status s = refresh_if_changed(state); !s) return s.error();
  const std::string question(trim_white_space(param_text(request, "q")));
  if (question.empty()) return Error("what's the question?");
  Result<std::vector<float>> vector = query_vector(state, question);
  if (!vector) return vector.error();
  const bool vietnamese = param_text(request, "language") == "vi";
  return answer_question(state, question, *vector, vietnamese);
}

}  // namespace quenzo
