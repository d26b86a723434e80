/*
 * Turns rows of the files table into JSON cards for replies that show files in groups. An id goes
 * through the store to a row and then through card_of, so single and grouped cards have the same
 * shape. largest_card works on finished cards alone and needs no store.
 */
#include "helper/ops/file_cards.h"

#include "core/store/file_table.h"
#include "core/text/path_json.h"
#include "helper/common/record_json.h"

namespace quenzo {

namespace {

nlohmann::json card_of(const FileRow& row) {
  nlohmann::json card = nlohmann::json::object();
  card["file"] = row.id;
  put_path(card, "path", row.path);
  card["kind"] = file_kind_json(row.kind);
  // A negative stored size is sent as 0, so the member is always unsigned.
  card["size"] = static_cast<std::uint64_t>(row.size < 0 ? 0 : row.size);
  card["modified"] = row.mtime;  // written as null when not finite
  // Readers can look up members of "info" without first checking its type.
  card["info"] = row.info.is_object() ? row.info : nlohmann::json::object();
  return card;
}

// A missing, negative, fractional or non-numeric size gives 0.
std::uint64_t card_size(const nlohmann::json& card) {
  if (!card.is_object()) return 0;
  auto it = card.find("size");
  if (it == card.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

}  // namespace

Result<std::optional<nlohmann::json>> file_card(WorkerState& state, std::int64_t file_id) {
  auto row = file_by_id(state.store(), file_id);
  if (!row) return row.error();
  if (!row->has_value()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(card_of(**row));
}

Result<std::vector<nlohmann::json>> file_cards(WorkerState& state,
                                               std::span<const std::int64_t> file_ids) {
  std::vector<nlohmann::json> cards;
  cards.reserve(file_ids.size());
  for (std::int64_t id : file_ids) {
    auto card = file_card(state, id);
    if (!card) return card.error();
    if (card->has_value()) cards.push_back(std::move(**card));
  }
  return cards;
}

std::optional<nlohmann::json> largest_card(std::span<const nlohmann::json> cards) {
  const nlohmann::json* best = nullptr;
  std::uint64_t best_size = 0;
  for (const nlohmann::json& card : cards) {
    const std::uint64_t size = card_size(card);
    // With >= a later equal card wins: sizes 5, 9, 9 choose the third.
    if (best == nullptr || size >= best_size) {
      best = &card;
      best_size = size;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace quenzo
