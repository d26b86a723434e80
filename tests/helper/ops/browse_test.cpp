// The browsing and housekeeping ops and the file cards over a real index,
// run in-process on a WorkerState (engine ops on the tiny models).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/emit.h"
#include "helper/ops/file_cards.h"
#include "helper/ops/ops.h"
#include "helper/state/request_engines.h"
#include "tests/helper/worker_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::axis;
using testing::tilted;
using testing::vector_segment;

// Checks what the ops answer when rows are missing, deleted, badly typed or not yet loaded. Tests
// fill the index through the fixture, open a WorkerState over it, then call the ops or the card
// functions on that state. Where deletion matters, a first answer is taken, `forget` removes rows
// behind the loaded vectors, and the second answer is compared with the first. `ids` turns a list
// of cards into file ids so that both membership and order can be compared. Some tests also read
// the state itself, to show which calls load vectors or build the text engine.
class BrowseOps : public testing::WorkerTest {
 protected:
  // ASSERT_TRUE returns from this helper only: a failed delete marks the test as failed, but the
  // caller carries on.
  void forget(WorkerState& state, std::int64_t file) {
    // Through the server's own connection, so no reload notices it: the
    // analysis still sees the file, the card reader does not.
    ASSERT_TRUE(state.store().exec("DELETE FROM files WHERE id = " + std::to_string(file)).ok());
  }
  static std::vector<std::int64_t> ids(const json& cards) {
    std::vector<std::int64_t> out;
    for (const json& c : cards) out.push_back(c["file"]);
    return out;
  }
};

TEST_F(BrowseOps, FileCardsKeepOrderAndLeaveOutMissingRows) {
  const std::int64_t a =
      add_indexed("/r/a.jpg", FileKind::image, {}, 1700000000.5, json{{"sharp", 0.5}});
  // Added after a but asked for before it, so the order of the cards has to come from the request
  // and not from the ids.
  const std::int64_t b = add_file("/r/b.pdf", FileKind::pdf, 2048, 12.0);
  WorkerState state = open_state();
  const std::int64_t wanted[] = {b, 999, a};
  auto cards = file_cards(state, wanted);
  ASSERT_TRUE(cards.ok());
  ASSERT_EQ(cards->size(), 2u);
  // Comparing the written text also pins what a json comparison would let pass: 12.0 must not
  // become 12. The keys stand in alphabetical order, as nlohmann::json sorts them.
  EXPECT_EQ(json_line((*cards)[0]),
            R"({"file":)" + std::to_string(b) +
                R"(,"info":{},"kind":"pdf","modified":12.0,"path":"/r/b.pdf","size":2048})");
  EXPECT_EQ((*cards)[1]["info"], json({{"sharp", 0.5}}));
  EXPECT_EQ((*cards)[1]["modified"], 1700000000.5);

  // A missing row is an ok result holding no card, so callers have to check both the status and
  // the optional.
  auto none = file_card(state, 999);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(BrowseOps, TextReadsOnlyIntegerSegments) {
  const std::int64_t file = add_indexed(
      "/r/notes.txt", FileKind::doc, {testing::text_segment(SegmentKind::chunk, "harbour boats")});
  // add_indexed returns the file's id, so the segment's own id is looked up by file and kind.
  const std::int64_t segment =
      testing::sql_int(store, "SELECT id FROM segments WHERE file = " + std::to_string(file) +
                                  " AND kind = 'chunk'");
  WorkerState state = open_state();
  EXPECT_EQ(run(op_text, state, {{"segment", segment}}), json({{"text", "harbour boats"}}));
  // -5 has the right type but names no row, so the answer is a null text and not an error.
  EXPECT_EQ(run(op_text, state, {{"segment", -5}}), json({{"text", nullptr}}));
  // The type decides, not the value: 12.0 is a float though it is whole. 18446744073709551615 is
  // 2^64-1, an integer too large for int64, and has to be refused rather than wrapped to -1.
  for (const json& bad : {json(12.0), json("12"), json(nullptr), json(18446744073709551615u)}) {
    EXPECT_EQ(fails(op_text, state, {{"segment", bad}}), "text needs a segment") << bad;
  }
  // A request that isn't an object has no keys to look up. It gets the same error as a missing
  // segment.
  EXPECT_EQ(fails(op_text, state, json::array()), "text needs a segment");
}

TEST_F(BrowseOps, ThreadLeavesOutFilesDeletedAfterTheAnalysis) {
  const std::int64_t start = add_picture("/r/start.jpg", 0);
  add_indexed("/r/near.jpg", FileKind::image,
              {vector_segment(SegmentKind::image, Modality::image, tilted(0, 1, 0.3))});
  add_indexed("/r/far.jpg", FileKind::image,
              {vector_segment(SegmentKind::image, Modality::image, tilted(0, 2, 0.9))});
  WorkerState state = open_state();
  EXPECT_EQ(fails(op_thread, state, {{"file", "1"}}), "thread needs a file");

  json whole = run(op_thread, state, {{"file", start}});
  // Guards the reads of entry 0 below and leaves at least one file to compare once the start is
  // taken out.
  ASSERT_GE(whole["thread"].size(), 2u);
  EXPECT_EQ(whole["thread"][0]["file"], start);
  EXPECT_EQ(whole["thread"][0]["nearness"], 1.0);
  EXPECT_EQ(whole["thread"][0]["path"], "/r/start.jpg");

  // The start itself loses its row. The op still finds its way from the loaded vectors, and only
  // the card is left out.
  forget(state, start);
  json without = run(op_thread, state, {{"file", start}});
  std::vector<std::int64_t> expected = ids(whole["thread"]);
  // The start came first in the whole thread, so removing the first id gives the expected rest in
  // unchanged order.
  expected.erase(expected.begin());
  EXPECT_EQ(ids(without["thread"]), expected);
}

TEST_F(BrowseOps, DuplicateGroupsLeftWithOneCardAreDropped) {
  std::vector<std::int64_t> copies;
  for (int i = 0; i < 3; ++i) {
    // The tilts are 0, 0.01 and 0.02, small enough for the three pictures to form one group.
    copies.push_back(
        add_indexed("/r/copy" + std::to_string(i) + ".jpg", FileKind::image,
                    {vector_segment(SegmentKind::image, Modality::image, tilted(0, 1, 0.01 * i))}));
  }
  add_picture("/r/other.jpg", 5);
  WorkerState state = open_state();
  json found = run(op_duplicates, state, json::object());
  ASSERT_EQ(found["groups"].size(), 1u);
  EXPECT_EQ(ids(found["groups"][0]), copies);
  // A threshold of the wrong type counts as absent.
  EXPECT_EQ(run(op_duplicates, state, {{"threshold", "low"}}), found);

  forget(state, copies[0]);
  forget(state, copies[1]);
  // One card of three is left, which is no longer a duplicate of anything. The group's entry in
  // "identical" goes with it, as the two arrays are read by the same index.
  EXPECT_EQ(run(op_duplicates, state, json::object()),
            json({{"groups", json::array()}, {"identical", json::array()}}));
}

TEST_F(BrowseOps, DuplicatesAreIdenticalOnlyWhenTheWholeGroupSharesOneHash) {
  // Three groups of near-identical pictures of one size: all one hash, one
  // file differing, one file without a hash.
  struct Case {
    // A null pointer stands for a file whose hash column is NULL.
    std::vector<const char*> hashes;
    bool identical;
  };
  // In the last group the only known hash is "cc", yet a file without a hash can't be shown to be
  // equal, so the group isn't identical.
  const std::vector<Case> cases = {{{"aa", "aa", "aa"}, true},
                                   {{"aa", "aa", "ab"}, false},
                                   {{"cc", nullptr}, false}};
  std::vector<std::vector<std::int64_t>> made;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<std::int64_t> group;
    for (std::size_t i = 0; i < cases[c].hashes.size(); ++i) {
      // Case c uses axes 4c and 4c+1: 0 and 1, then 4 and 5, then 8 and 9. No axis is shared, so
      // the groups stay apart by vector as well.
      const std::int64_t id = add_indexed(
          "/r/g" + std::to_string(c) + "-" + std::to_string(i) + ".bmp", FileKind::image,
          {vector_segment(SegmentKind::image, Modality::image, tilted(c * 4, c * 4 + 1, 0.01 * i))});
      const char* hash = cases[c].hashes[i];
      // A group's own hash per case, so no two groups join by content.
      const std::string value =
          hash ? "'" + std::to_string(c) + hash + "'" : std::string("NULL");
      // The hashes are written before open_state, so the state starts from the finished rows. For
      // case 1, "ab" is stored as '1ab'.
      EXPECT_TRUE(store.exec("UPDATE files SET hash = " + value + " WHERE id = " + std::to_string(id)).ok());
      group.push_back(id);
    }
    made.push_back(group);
  }
  WorkerState state = open_state();
  json found = run(op_duplicates, state, json::object());
  ASSERT_EQ(found["groups"].size(), cases.size());
  ASSERT_EQ(found["identical"].size(), cases.size());
  for (std::size_t g = 0; g < cases.size(); ++g) {
    std::vector<std::int64_t> got = ids(found["groups"][g]);
    // Neither the order of groups nor that of files within one is assumed: ids are sorted, then
    // the group is looked up among the made ones.
    std::sort(got.begin(), got.end());
    std::size_t c = 0;
    while (c < made.size() && made[c] != got) ++c;
    // Must stop the test here, since c is used as an index into cases on the next line.
    ASSERT_LT(c, made.size()) << "group " << g << " is none of the made ones";
    EXPECT_EQ(found["identical"][g], cases[c].identical) << "case " << c;
  }
}

TEST_F(BrowseOps, MapDropsPointsOfDeletedFilesButKeepsTheirLinks) {
  std::vector<std::int64_t> files;
  for (int i = 0; i < 4; ++i) {
    // Files 0 and 2 lean towards axis 1 by 0.2 and 0.6, files 1 and 3 towards axis 2 by 0.4 and
    // 0.8, so all four vectors differ.
    files.push_back(add_indexed("/r/p" + std::to_string(i) + ".jpg", FileKind::image,
                                {vector_segment(SegmentKind::image, Modality::image,
                                                tilted(0, 1 + i % 2, 0.2 * (i + 1)))}));
  }
  WorkerState state = open_state();
  json whole = run(op_map, state, json::object());
  ASSERT_EQ(whole["points"].size(), 4u);
  ASSERT_FALSE(whole["links"].empty());
  const json& point = whole["points"][0];
  EXPECT_EQ(point["kind"], "image");
  EXPECT_TRUE(point["x"].is_number_float());
  EXPECT_EQ(whole["links"][0].size(), 3u);

  forget(state, files[0]);
  forget(state, files[1]);
  // The limit of 4000 is far above four files, so the two missing points are due to the deletions
  // and not to the limit.
  json after = run(op_map, state, {{"limit", 4000}});
  EXPECT_EQ(after["points"].size(), 2u);
  // Links are compared whole: dropping a point must neither filter nor renumber them.
  EXPECT_EQ(after["links"], whole["links"]);
}

TEST_F(BrowseOps, MomentsOfAFilterOnlyQueryEmbedNothing) {
  const std::int64_t file =
      add_indexed("/r/talk.mp3", FileKind::audio,
                  {vector_segment(SegmentKind::sound, Modality::audio, axis(3), 0.0),
                   vector_segment(SegmentKind::sound, Modality::audio, axis(4), 25.0)});
  WorkerState state = open_state();
  EXPECT_EQ(fails(op_moments, state, {{"q", "boats"}}), "moments needs a file");
  // "kind:photo" holds a filter but no words, so there is nothing to embed and the list is empty,
  // just as without q.
  EXPECT_EQ(run(op_moments, state, {{"file", file}, {"q", "kind:photo"}}),
            json({{"moments", json::array()}}));
  EXPECT_EQ(run(op_moments, state, {{"file", file}}), json({{"moments", json::array()}}));
  // These two checks have to stand before the word query below, which builds the engine and fills
  // the cache.
  EXPECT_FALSE(state.text_engine.has_value());
  EXPECT_TRUE(state.query_cache.empty());

  json found = run(op_moments, state, {{"file", file}, {"q", "  boats at sea "}});
  ASSERT_EQ(found["moments"].size(), 2u);
  EXPECT_EQ(found["moments"][0]["loc"], 0.0);
  EXPECT_EQ(found["moments"][1]["loc"], 25.0);
  EXPECT_EQ(found["moments"][1]["kind"], "sound");
  EXPECT_TRUE(state.text_engine.has_value());
  // The cache key is the trimmed text, so the same words with other outer blanks share one entry.
  EXPECT_EQ(state.query_cache.count("boats at sea"), 1u);
}

TEST_F(BrowseOps, CountsListAtMostFiftyFailures) {
  for (int i = 0; i < 51; ++i) add_file("/r/f" + std::to_string(i) + ".jpg");
  // Ids start at 1 in the fresh table, so rows 2 to 51 fail, 50 in all, and row 1 keeps its state.
  testing::sql_exec(store, "UPDATE files SET state = 'failed', error = 'bad' WHERE id > 1");
  WorkerState state = open_state();
  json counts = run(op_counts, state, json::object());
  EXPECT_EQ(counts["counts"]["files"], 51);
  EXPECT_EQ(counts["counts"]["failed"], 50);
  ASSERT_EQ(counts["failures"].size(), 50u);
  EXPECT_EQ(counts["failures"][0][1], "bad");
  EXPECT_TRUE(counts["index_bytes"].is_number_unsigned());
  EXPECT_GT(counts["index_bytes"].get<std::uint64_t>(), 0u);
  // Counting never reloads the vectors.
  EXPECT_FALSE(state.search->loaded());
}

TEST_F(BrowseOps, PingReloadAndConfig) {
  add_picture("/r/a.jpg", 1);
  add_picture("/r/b.jpg", 2);
  WorkerState state = open_state();
  // Opening the state loads neither vectors nor a model, so ping reports 0 although two pictures
  // are indexed.
  EXPECT_EQ(run(op_ping, state, json::object()), json({{"model", false}, {"vectors", 0}}));

  const auto version = state.last_data_version;
  EXPECT_EQ(run(op_reload, state, json::object()), json({{"vectors", 2}}));
  // Nothing was written in between, so a forced reload leaves the data version as it was.
  EXPECT_EQ(state.last_data_version, version);
  // Embedding a query builds the text engine, which is what turns "model" to true in the next
  // ping.
  ASSERT_TRUE(query_vector(state, "cats").ok());
  EXPECT_EQ(run(op_ping, state, json::object()), json({{"model", true}, {"vectors", 2}}));

  home.write("config.json", R"({"device": "cpu", "ocr": false})");
  EXPECT_EQ(run(op_config, state, json::object()), json::object());
  EXPECT_EQ(state.config.device, "cpu");
  EXPECT_FALSE(state.config.ocr);
  // Without the file the op goes back to the defaults; it doesn't keep the values read before.
  std::remove(home.file("config.json").c_str());
  EXPECT_EQ(run(op_config, state, json::object()), json::object());
  EXPECT_EQ(state.config, default_config());
}

}  // namespace
}  // namespace quenzo
