// FileCard: the JSON form of one files row inside a group reply (thread,
// duplicates, tidy, albums): file, path, kind, size, modified, info.
// file_card gives nothing for an id without a row; file_cards keeps the ids'
// order, leaves out ids without a row and ends at the first store error.
// largest_card is a pure function of its cards, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "helper/state/worker_state.h"

namespace quenzo {

Result<std::optional<nlohmann::json>> file_card(WorkerState& state, std::int64_t file_id);
Result<std::vector<nlohmann::json>> file_cards(WorkerState& state,
                                               std::span<const std::int64_t> file_ids);

// The card with the largest "size" (a size that is no non-negative integer
// counts as 0); among equal sizes the later card (the one a burst keeps).
// Nothing for no cards.
std::optional<nlohmann::json> largest_card(std::span<const nlohmann::json> cards);

}  // namespace quenzo
