// The collections ops over a real index: rows, trimming, marks, fresh
// numbers through real searches (filters alone, and words through the tiny
// text engine), and store failures that must not be stored as a mark of 0.
#include <gtest/gtest.h>

#include "helper/ops/ops.h"
#include "helper/ops/collection_marks.h"
#include "helper/state/request_engines.h"
#include "tests/helper/worker_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::sql_int;

// Checks how a saved search tells new files from those already seen. Adding a collection stores
// the newest file id as its mark, and its fresh number counts strong hits with ids above that
// mark. A test therefore has to add the collection before it writes the files meant to count as
// fresh. Ops run on the WorkerState, while `mark_of` and the added files go through the fixture's
// own `store`, so the ops also have to notice writes from outside.
class CollectionOps : public testing::WorkerTest {
 protected:
  std::int64_t add(WorkerState& state, const std::string& name, const std::string& q) {
    return run(op_collection_add, state, {{"name", name}, {"q", q}})["id"];
  }
  std::int64_t mark_of(std::int64_t id) {
    return sql_int(store, "SELECT mark FROM collections WHERE id = " + std::to_string(id));
  }
  std::int64_t pdf(const std::string& name) {
    return add_indexed("/r/" + name, FileKind::pdf,
                       {testing::text_segment(SegmentKind::page, "quarterly report", 1.0)});
  }
  // fresh numbers by collection name, in list order
  std::vector<std::pair<std::string, std::uint64_t>> fresh(WorkerState& state, bool fresh_wanted = true) {
    json list = run(op_collections, state, {{"fresh", fresh_wanted}})["collections"];
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const json& c : list) out.emplace_back(c["name"], c["fresh"]);
    return out;
  }
};

TEST_F(CollectionOps, AddTrimsMarksAndLists) {
  const std::int64_t first = pdf("a.pdf");
  WorkerState state = open_state();
  // Blank, missing and wrongly typed fields share one error. U+3000 is the ideographic space, so a
  // name or search made only of Unicode blanks is empty too.
  for (const json& bad : {json{{"name", "   "}, {"q", "boats"}}, json{{"name", "Trips"}},
                          json{{"name", "Trips"}, {"q", " \t"}}, json{{"name", 3}, {"q", "x"}},
                          json{{"name", "Trips"}, {"q", "\u3000"}}}) {
    EXPECT_EQ(fails(op_collection_add, state, bad), "a collection needs a name and a search") << bad;
  }
  const std::int64_t trips = add(state, "  Trips\u00a0", " kind:pdf \n");
  // Names needn't be unique: after trimming both are "Trips", and each gets its own row and id.
  const std::int64_t again = add(state, "Trips", "boats");
  EXPECT_NE(trips, again);
  EXPECT_EQ(mark_of(trips), first);

  json list = run(op_collections, state, json::object())["collections"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], trips);
  EXPECT_EQ(list[0]["name"], "Trips");
  EXPECT_EQ(list[0]["query"], "kind:pdf");
  EXPECT_EQ(list[0]["fresh"], 0);
  EXPECT_TRUE(list[0]["created"].is_number_float());
  EXPECT_FALSE(list[0].contains("mark"));
  // Less or equal, because two adds in quick succession may read the same clock value.
  EXPECT_LE(list[0]["created"].get<double>(), list[1]["created"].get<double>());
}

TEST_F(CollectionOps, FreshCountsStrongHitsAfterTheMark) {
  pdf("old.pdf");
  WorkerState state = open_state();
  add(state, "Reports", "kind:pdf");
  // old.pdf matches the search, but its id isn't above the mark, so it doesn't count.
  EXPECT_EQ(fresh(state), (decltype(fresh(state)){{"Reports", 0}}));

  // Written by another connection: the op notices it and searches again.
  pdf("new1.pdf");
  pdf("new2.pdf");
  // Newer than the mark but not a PDF, so the number below is 2 and not 3.
  add_indexed("/r/photo.jpg", FileKind::image, {testing::text_segment(SegmentKind::name, "x")});
  EXPECT_EQ(fresh(state), (decltype(fresh(state)){{"Reports", 2}}));
  // The two new files are still unseen; the 0 only means that no fresh numbers were asked for.
  EXPECT_EQ(fresh(state, false), (decltype(fresh(state)){{"Reports", 0}}));

  const std::int64_t id = run(op_collections, state, json::object())["collections"][0]["id"];
  // Seen moves the mark up to the newest file, which takes the number from 2 back to 0.
  EXPECT_EQ(run(op_collection_seen, state, {{"collection", id}}), json::object());
  EXPECT_EQ(fresh(state), (decltype(fresh(state)){{"Reports", 0}}));

  for (const json& bad : {json("1"), json(1.0), json(nullptr)}) {
    EXPECT_EQ(fails(op_collection_seen, state, {{"collection", bad}}), "which collection?");
    EXPECT_EQ(fails(op_collection_remove, state, {{"collection", bad}}), "which collection?");
  }
  // An id of the right type without a row is no error, for seen and remove alike, so repeating a
  // removal does no harm.
  EXPECT_EQ(run(op_collection_seen, state, {{"collection", id + 100}}), json::object());
  EXPECT_EQ(run(op_collection_remove, state, {{"collection", id + 100}}), json::object());
  EXPECT_EQ(run(op_collection_remove, state, {{"collection", id}}), json::object());
  EXPECT_EQ(fresh(state).size(), 0u);
}

TEST_F(CollectionOps, WordsSearchThroughTheTextEngineAndFailuresShowZero) {
  for (int i = 0; i < 20; ++i) add_picture("/r/noise" + std::to_string(i) + ".jpg", i);
  WorkerState state = open_state();
  // The vector of the words themselves serves as the picture's vector further down, which makes
  // that picture as near to the search as one can be.
  auto harbour = query_vector(state, "harbour boats");
  ASSERT_TRUE(harbour.ok()) << harbour.error().text();
  add(state, "Harbour", "  harbour boats kind:photo ");
  add(state, "Reports", "kind:pdf");

  const std::int64_t match = add_indexed(
      "/r/harbour.jpg", FileKind::image,
      {testing::vector_segment(SegmentKind::image, Modality::image, *harbour)});
  // Also a picture and also above the mark, but not a strong hit, so Harbour stays at 1.
  add_picture("/r/other.jpg", 40);
  pdf("new.pdf");
  EXPECT_EQ(fresh(state), (decltype(fresh(state)){{"Harbour", 1}, {"Reports", 1}}));
  EXPECT_GT(match, 0);

  // Without a text engine the word search fails: its number is 0, the list
  // and the filter-only search stand.
  WorkerState fresh_state = open_state();
  testing::TempDir empty_models;
  testing::ScopedEnv env{"QUENZO_MODELS"};
  env.set("QUENZO_MODELS", empty_models.path());
  EXPECT_EQ(fresh(fresh_state), (decltype(fresh(state)){{"Harbour", 0}, {"Reports", 1}}));
}

TEST_F(CollectionOps, StoreFailureIsNotStoredAsMarkZero) {
  pdf("a.pdf");
  WorkerState state = open_state();
  const std::int64_t id = add(state, "Reports", "kind:pdf");
  const std::int64_t before = mark_of(id);
  // With `files` renamed, reading the newest id fails while `collections` can still be written. A
  // failure taken for 0 would thus be stored, and every old hit would then count as fresh.
  ASSERT_TRUE(state.store().exec("ALTER TABLE files RENAME TO files_away").ok());

  auto newest = newest_file_id(state);
  ASSERT_FALSE(newest.ok());
  EXPECT_NE(newest.error().text().find("no such table: files"), std::string::npos);
  // Both ops have to read the newest id before they write: no second row may appear and the old
  // mark has to stay.
  EXPECT_FALSE(op_collection_add(state, {{"name", "More"}, {"q", "x"}}).ok());
  EXPECT_FALSE(op_collection_seen(state, {{"collection", id}}).ok());
  EXPECT_EQ(sql_int(store, "SELECT count(*) FROM collections"), 1);
  EXPECT_EQ(mark_of(id), before);
}

// An empty table is an ok 0, unlike the failed read above. As a mark it works, because the first
// file's id lies above it.
TEST_F(CollectionOps, NewestFileIdOfAnEmptyTableIsZero) {
  WorkerState state = open_state();
  auto newest = newest_file_id(state);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(*newest, 0);
}

}  // namespace
}  // namespace quenzo
