// The tidy and albums ops. Tidy proposes heaps of pictures people usually
// clear away (found by fixed prompts, by low sharpness and by age for
// screenshots) and bursts of near-identical shots with the largest to keep.
// Albums groups pictures and videos by likeness and names each group after
// the category that suits it better than it suits the whole collection.
// Store and engine errors fail the op; nothing partial is returned.
#include <cmath>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/analyses/albums.h"
#include "core/analyses/bursts.h"
#include "core/search/search.h"
#include "helper/ops/file_cards.h"
#include "helper/common/op_params.h"
#include "helper/ops/ops.h"
#include "helper/ops/album_categories.h"
#include "helper/state/request_engines.h"

namespace quenzo {

namespace {

struct PromptHeap {
  const char* name;
  const char* prompt;
};

constexpr PromptHeap kPromptHeaps[] = {
    {"receipts", "a photo of a receipt, a bill or an invoice"},
    {"papers", "a photo of a printed page, a form or a whiteboard"},
    {"memes", "a meme: a funny picture with a caption"},
    {"dark", "a photo that came out almost completely black"},
};

constexpr const char* kBlurrySql =
    "SELECT id FROM files WHERE kind = 'image' AND json_extract(info, '$.sharp') < ?\n"
    "                         ORDER BY json_extract(info, '$.sharp') LIMIT 60";
constexpr const char* kOldScreensSql =
    "SELECT id FROM files WHERE kind = 'screenshot' AND mtime < ? ORDER BY mtime LIMIT 60";
constexpr double kYearSeconds = 31536000.0;

nlohmann::json real_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// The ids of the strong hits of one prompt among the photos (not screenshots).
Result<std::vector<std::int64_t>> prompt_heap_ids(WorkerState& state, const char* prompt) {
  auto vector = query_vector(state, prompt);
  if (!vector) return vector.error();
  ParsedQuery query;
  query.kinds = {FileKind::image};
  SearchOptions options;
  options.limit = 60;  // the other options as their defaults: a whole search, not typing
  auto hits = hybrid_search(*state.search, query, std::span<const float>(*vector), std::nullopt,
                            std::nullopt, options);
  if (!hits) return hits.error();
  std::vector<std::int64_t> ids;
  for (const Hit& hit : *hits)
    if (hit.strong) ids.push_back(hit.file);
  return ids;
}

template <class Param>
Result<std::vector<std::int64_t>> query_ids(Store& store, const char* sql, Param param) {
  auto st = store.prepare(sql);
  if (!st) return st.error();
  if (Status bound = st->bind_all(param); !bound) return bound.error();
  std::vector<std::int64_t> ids;
  while (true) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) return ids;
    std::int64_t id = 0;
    if (Status read = st->read_row(id); !read) return read.error();
    ids.push_back(id);
  }
}

// Adds {name, files} to heaps when there are ids.
Status add_heap(WorkerState& state, nlohmann::json& heaps, const char* name,
                const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto cards = file_cards(state, ids);
  if (!cards) return cards.error();
  heaps.push_back({{"name", name}, {"files", std::move(*cards)}});
  return {};
}

Result<nlohmann::json> tidy_bursts(WorkerState& state) {
  auto groups = find_bursts(*state.search, 20.0, 0.86f, 60);
  if (!groups) return groups.error();
  nlohmann::json bursts = nlohmann::json::array();
  for (const std::vector<std::int64_t>& group : *groups) {
    auto cards = file_cards(state, group);
    if (!cards) return cards.error();
    // A burst that lost files since the analysis may no longer be one.
    if (cards->size() < 2) continue;
    const nlohmann::json keep = largest_card(*cards)->at("file");
    bursts.push_back({{"keep", keep}, {"files", std::move(*cards)}});
  }
  return bursts;
}

// One vector per category, in table order.
Result<std::vector<std::vector<float>>> category_vectors(WorkerState& state) {
  std::vector<std::vector<float>> vectors;
  for (std::size_t c = 0; c < kAlbumCategories; ++c) {
    auto v = query_vector(state, "a photo of " + std::string(album_description(c)));
    if (!v) return v.error();
    vectors.push_back(std::move(*v));
  }
  return vectors;
}

}  // namespace

OpResult op_tidy(WorkerState& state, const nlohmann::json& request) {
  if (Status refreshed = refresh_if_changed(state); !refreshed) return refreshed.error();
  const double soft = param_number(request, "soft").value_or(100.0);

  nlohmann::json heaps = nlohmann::json::array();
  for (const PromptHeap& heap : kPromptHeaps) {
    auto ids = prompt_heap_ids(state, heap.prompt);
    if (!ids) return ids.error();
    if (Status added = add_heap(state, heaps, heap.name, *ids); !added) return added.error();
  }
  auto blurry = query_ids(state.store(), kBlurrySql, soft);
  if (!blurry) return blurry.error();
  if (Status added = add_heap(state, heaps, "blurry", *blurry); !added) return added.error();
  auto screens = query_ids(state.store(), kOldScreensSql, unix_now() - kYearSeconds);
  if (!screens) return screens.error();
  if (Status added = add_heap(state, heaps, "screens", *screens); !added) return added.error();

  auto bursts = tidy_bursts(state);
  if (!bursts) return bursts.error();
  return nlohmann::json{{"heaps", std::move(heaps)}, {"bursts", std::move(*bursts)}};
}

OpResult op_albums(WorkerState& state, const nlohmann::json& request) {
  if (Status refreshed = refresh_if_changed(state); !refreshed) return refreshed.error();
  const auto near = static_cast<float>(param_number(request, "near").value_or(0.34));

  auto grouping = group_albums(*state.search, near, 4, 60);
  if (!grouping) return grouping.error();
  nlohmann::json albums = nlohmann::json::array();
  if (grouping->albums.empty()) return nlohmann::json{{"albums", std::move(albums)}};

  auto categories = category_vectors(state);
  if (!categories) return categories.error();
  for (const Album& album : grouping->albums) {
    std::vector<float> scores;
    for (const std::vector<float>& category : *categories)
      scores.push_back(category_score(category, album.vector, grouping->mean));
    const std::size_t best = categories_by_score(scores).front();
    const float lead = scores[best];
    auto cards = file_cards(state, album.members);
    if (!cards) return cards.error();
    albums.push_back({{"name", lead > 0.0f ? album_label(best) : nlohmann::json(nullptr)},
                      {"lead", real_or_null(lead)},
                      {"files", std::move(*cards)}});
  }
  return nlohmann::json{{"albums", std::move(albums)}};
}

}  // namespace quenzo
