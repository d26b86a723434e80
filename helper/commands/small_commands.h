// The small one-shot commands ocr, search and looks, and the pieces of them
// that stand on their own: the text form a person reads of a search reply,
// the looks pass over an open store and its finished line. The pieces are
// pure apart from the store work of run_looks; one thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/store/store.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_ocr(const Args& args);
Status run_search(const Args& args);
Status run_looks(const Args& args);

// The lines of a search reply as `search` prints them without --json: one
// line per hit (score, strength mark, path, place, excerpt), "Nothing found."
// when there are none, then the time line. Every line ends in a line feed.
std::string search_text_lines(const nlohmann::json& reply);

// The --limit value: a signed 32-bit decimal (optional sign, digits only).
std::optional<std::int32_t> read_limit(const std::string& text);

// The picture-quality pass over the store; how many files it did.
Result<std::int64_t> run_looks(Store& store);
// {"done": count, "event": "finished"}.
void emit_looks_done(std::int64_t count);

}  // namespace quenzo
