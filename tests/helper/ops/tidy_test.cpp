// The tidy and albums ops over a real index and the tiny text engine: the
// prompt, blurry and old-screens heaps, burst keepers, album naming against
// the collection's mean, and the pieces they stand on.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <limits>

#include "helper/ops/ops.h"
#include "helper/ops/album_categories.h"
#include "helper/ops/file_cards.h"
#include "helper/state/request_engines.h"
#include "tests/helper/worker_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::sql_exec;
using testing::vector_segment;

// The size is taken as json so that a card can hold one of any type: signed, unsigned, null,
// fractional or text.
json card(std::int64_t file, json size) { return {{"file", file}, {"size", size}}; }

TEST(FileCards, LargestCardTakesTheLaterOfEqualSizes) {
  EXPECT_FALSE(largest_card({}).has_value());
  // Signed 9 and unsigned 9 count as equal, so the later card, file 3, wins; the text "99" isn't
  // read as a number, or file 5 would win.
  const json cards[] = {card(1, 5), card(2, 9), card(3, 9u), card(4, -20), card(5, "99")};
  EXPECT_EQ((*largest_card(cards))["file"], 3);
  // Null, 1.5 and a missing size all tie, so the last card wins; a fraction doesn't outrank a card
  // with no size.
  const json unsized[] = {card(1, nullptr), card(2, 1.5), json{{"file", 3}}};
  EXPECT_EQ((*largest_card(unsized))["file"], 3);
}

TEST(AlbumCategories, CategoriesOrderByTotalOrderAndKeepTableOrderOnTies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float scores[] = {0.5f, nan, -0.0f, 0.5f, 0.0f, -1.0f};
  // NaN sorts above every number, and 0.0 (index 4) comes before -0.0 (index 2), which a plain
  // comparison would call equal. The two 0.5 scores stay in table order, 0 then 3.
  EXPECT_EQ(categories_by_score(scores), (std::vector<std::size_t>{1, 0, 3, 4, 2, 5}));
  EXPECT_EQ(album_label(0), json({{"en", "Beach"}, {"vi", "Biển"}}));
  EXPECT_EQ(album_label(36), json({{"en", "School"}, {"vi", "Học tập"}}));
  EXPECT_EQ(album_description(9), "a cat or a dog, pets");
  // Dot products over the shorter length.
  const float c[] = {1, 2, 3}, a[] = {1, 1}, m[] = {0, 0, 1};
  // c·a over two elements is 1 + 2 = 3 and c·m over three is also 3; the expected 0 is the first
  // less the second.
  EXPECT_EQ(category_score(c, a, m), 0.0f);
}

// A unit vector near v: fixed noise of the given size, normalised.
std::vector<float> near(const std::vector<float>& v, std::uint32_t seed, float noise = 0.01f) {
  std::vector<float> out = v;
  // Unsigned arithmetic wraps, so a seed gives the same noise on every run.
  std::uint32_t s = seed * 2654435761u + 99u;
  double len = 0.0;
  for (float& x : out) {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits of s divided by 2^24 lie in [0, 1), so each element moves by at most half of
    // noise: 0.005 for the default 0.01.
    x += noise * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
    len += static_cast<double>(x) * x;
  }
  for (float& x : out) x = static_cast<float>(x / std::sqrt(len));
  return out;
}

// Tests index their files first and then open the state they run the op on; a state opened
// earlier, as a probe, serves only to make query vectors.
class TidyOps : public testing::WorkerTest {
 protected:
  std::int64_t picture(const std::string& name, const std::vector<float>& v, double mtime = 1000.0,
                       FileKind kind = FileKind::image) {
    return add_indexed("/r/" + name, kind,
                       {vector_segment(SegmentKind::image, Modality::image, v)}, mtime);
  }
  // Adds a file with no segments, so it has no vector and can be sorted only by its kind, time and
  // info.
  std::int64_t with_info(const std::string& name, FileKind kind, json info, double mtime = 1000.0) {
    return add_indexed("/r/" + name, kind, {}, mtime, std::move(info));
  }
  // Keeps the order of the cards, so comparing the result checks the sorting as well as the
  // membership.
  static std::vector<std::int64_t> ids(const json& cards) {
    std::vector<std::int64_t> out;
    for (const json& c : cards) out.push_back(c["file"]);
    return out;
  }
  // The pointer leads into reply, which must outlive it; nullptr means the heap was left out.
  static const json* heap(const json& reply, const std::string& name) {
    for (const json& h : reply["heaps"])
      if (h["name"] == name) return &h;
    return nullptr;
  }
  // Points the models folder at an empty one, so an op that needs the text engine fails. Both
  // callers do this before open_state.
  void no_models() { env_.set("QUENZO_MODELS", empty_models.path()); }

  testing::TempDir empty_models;
  // Declared after empty_models, so it is destroyed before the folder the variable may name.
  testing::ScopedEnv env_{"QUENZO_MODELS"};
};

TEST_F(TidyOps, PromptHeapTakesStrongPhotosOnly) {
  WorkerState probe = open_state();
  // A picture given the engine's own vector for this sentence matches it as closely as a picture
  // can.
  auto receipt = query_vector(probe, "a photo of a receipt, a bill or an invoice");
  ASSERT_TRUE(receipt.ok()) << receipt.error().text();
  for (int i = 0; i < 20; ++i) picture("noise" + std::to_string(i) + ".jpg", testing::axis(i));
  const std::int64_t bill = picture("bill.jpg", *receipt);
  // Same vector and time as the bill: only its kind can keep it out of the prompt heaps.
  const std::int64_t shot = picture("bill.png", *receipt, 1000.0, FileKind::screenshot);

  WorkerState state = open_state();
  json reply = run(op_tidy, state, json::object());
  const json* receipts = heap(reply, "receipts");
  ASSERT_NE(receipts, nullptr) << reply;
  EXPECT_EQ(ids((*receipts)["files"]), (std::vector<std::int64_t>{bill}));
  EXPECT_EQ(reply["heaps"][0]["name"], "receipts");
  for (const char* name : {"receipts", "papers", "memes", "dark"}) {
    // A heap with no files is missing from the reply, so each one is checked only if present.
    if (const json* h = heap(reply, name)) {
      for (const json& c : (*h)["files"]) {
        EXPECT_NE(c["file"], shot) << name;
      }
    }
  }
  // All the files share one mtime, and bill and shot even share a vector, yet no burst comes of
  // it.
  EXPECT_EQ(reply["bursts"], json::array());
}

TEST_F(TidyOps, BlurryAndOldScreensHeaps) {
  // Screenshots are old relative to the real clock, so their times are counted back from now
  // instead of being fixed.
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const double day = 86400.0;
  const std::int64_t soft = with_info("soft.jpg", FileKind::image, {{"sharp", 50.0}});
  const std::int64_t softest = with_info("softest.jpg", FileKind::image, {{"sharp", 5.0}});
  with_info("sharp.jpg", FileKind::image, {{"sharp", 150.0}});
  // A photo without a sharpness reading must not count as blurry.
  with_info("unknown.jpg", FileKind::image, json::object());
  // Fails both heaps for different reasons: as a screenshot it can't be blurry despite its reading
  // of 1, and at 10 days it is too recent for screens.
  with_info("blurry.png", FileKind::screenshot, {{"sharp", 1.0}}, now - 10 * day);
  const std::int64_t old = with_info("old.png", FileKind::screenshot, {}, now - 400 * day);
  const std::int64_t older = with_info("older.png", FileKind::screenshot, {}, now - 500 * day);

  WorkerState state = open_state();
  json reply = run(op_tidy, state, json::object());
  ASSERT_NE(heap(reply, "blurry"), nullptr) << reply;
  // The least sharp comes first (5 before 50), although soft.jpg was indexed first.
  EXPECT_EQ(ids((*heap(reply, "blurry"))["files"]), (std::vector<std::int64_t>{softest, soft}));
  ASSERT_NE(heap(reply, "screens"), nullptr);
  EXPECT_EQ(ids((*heap(reply, "screens"))["files"]), (std::vector<std::int64_t>{older, old}));
  // No photo has a vector: the prompt heaps are empty and left out.
  EXPECT_EQ(reply["heaps"].size(), 2u);

  // No reading lies below a limit of 0, so the heap disappears instead of being listed empty.
  json strict = run(op_tidy, state, {{"soft", 0}});
  EXPECT_EQ(heap(strict, "blurry"), nullptr);
  // A fractional limit is honoured: 5.0 is under 5.5 and 50.0 is not. The temporary reply lives to
  // the end of the full expression, and ids copies the numbers out before that.
  EXPECT_EQ(ids((*heap(run(op_tidy, state, {{"soft", 5.5}}), "blurry"))["files"]),
            (std::vector<std::int64_t>{softest}));
}

TEST_F(TidyOps, BurstsKeepTheLargestAndDropWhatLostFiles) {
  // Two groups: a, b and c are 5 seconds apart with nearly the same vector; d and e follow 4890
  // seconds after c, on other axes.
  const std::int64_t a = picture("a.jpg", testing::tilted(0, 1, 0.0), 100.0);
  const std::int64_t b = picture("b.jpg", testing::tilted(0, 1, 0.05), 105.0);
  const std::int64_t c = picture("c.jpg", testing::tilted(0, 1, 0.1), 110.0);
  const std::int64_t d = picture("d.jpg", testing::tilted(9, 10, 0.0), 5000.0);
  const std::int64_t e = picture("e.jpg", testing::tilted(9, 10, 0.05), 5005.0);
  // b and c tie at 70, so the expected keeper c also shows that the later of equal sizes wins.
  sql_exec(store, "UPDATE files SET size = 70 WHERE id IN (" + std::to_string(b) + ", " +
                      std::to_string(c) + ")");
  WorkerState state = open_state();
  // Deleted on the server's own connection: the analysis still sees it.
  ASSERT_TRUE(state.store().exec("DELETE FROM files WHERE id = " + std::to_string(e)).ok());

  json reply = run(op_tidy, state, json::object());
  // Without e the second burst is left with d alone, and a single file is no burst.
  ASSERT_EQ(reply["bursts"].size(), 1u) << reply;
  EXPECT_EQ(reply["bursts"][0]["keep"], c);
  EXPECT_EQ(ids(reply["bursts"][0]["files"]), (std::vector<std::int64_t>{a, b, c}));
  (void)d;
}

// The index is empty, yet tidy fails as a whole instead of returning the heaps that need no
// prompt.
TEST_F(TidyOps, EngineFailureFailsTidy) {
  no_models();
  WorkerState state = open_state();
  OpResult result = op_tidy(state, json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().text().find("isn't downloaded"), std::string::npos)
      << result.error().text();
}

TEST_F(TidyOps, NoAlbumNeedsNoCategoryVectors) {
  // Three pictures this alike are still too few to make an album.
  for (int i = 0; i < 3; ++i) picture("p" + std::to_string(i) + ".jpg", near(testing::axis(0), i));
  no_models();
  WorkerState state = open_state();
  EXPECT_EQ(run(op_albums, state, json::object()), json({{"albums", json::array()}}));
  // The op succeeded with no model to load because it never asked for the engine.
  EXPECT_FALSE(state.text_engine.has_value());
}

TEST_F(TidyOps, AlbumsAreNamedAgainstTheCollectionMean) {
  WorkerState probe = open_state();
  auto flowers = query_vector(probe, "a photo of flowers");
  ASSERT_TRUE(flowers.ok()) << flowers.error().text();
  std::vector<float> opposite = *flowers;
  for (float& x : opposite) x = -x;
  // Two opposite clusters: the overall mean is near 0, so one album scores
  // about 1 for flowers and the other scores every category as minus its
  // likeness to flowers.
  std::vector<std::int64_t> bloom, other;
  for (int i = 0; i < 5; ++i) {
    // The times fall as i grows here, so f4 at 1996 is the oldest, while the o pictures rise from
    // 3000 and are already oldest first.
    bloom.push_back(picture("f" + std::to_string(i) + ".jpg", near(*flowers, i), 2000.0 - i));
    other.push_back(picture("o" + std::to_string(i) + ".jpg", near(opposite, 50 + i), 3000.0 + i));
  }
  std::reverse(bloom.begin(), bloom.end());  // oldest first
  bool all_alike = true;
  for (std::size_t c = 0; c < kAlbumCategories; ++c) {
    auto v = query_vector(probe, "a photo of " + std::string(album_description(c)));
    ASSERT_TRUE(v.ok());
    float dot = 0.0f;
    for (std::size_t k = 0; k < v->size(); ++k) dot += (*v)[k] * (*flowers)[k];
    // The margin of 0.05 leaves room for the noise and for a mean not exactly 0. A category with a
    // dot of 0.3 to flowers then scores about -0.3 for the opposite album.
    all_alike = all_alike && dot > 0.05f;
  }
  ASSERT_TRUE(all_alike) << "the second album's premise: every category leans to flowers";

  WorkerState state = open_state();
  json albums = run(op_albums, state, {{"near", 0.34}})["albums"];
  ASSERT_EQ(albums.size(), 2u) << albums;
  // Both albums hold five files, so the test doesn't rely on which is listed first and finds bloom
  // by its oldest picture.
  const bool bloom_first = albums[0]["files"][0]["file"] == bloom[0];
  const json& named = albums[bloom_first ? 0 : 1];
  const json& unnamed = albums[bloom_first ? 1 : 0];
  EXPECT_EQ(named["name"], json({{"en", "Flowers"}, {"vi", "Hoa"}}));
  EXPECT_GT(named["lead"].get<double>(), 0.9);
  EXPECT_EQ(ids(named["files"]), bloom);
  // Even the best category scores below 0 here, so the album gets a null name instead of the least
  // bad label.
  EXPECT_TRUE(unnamed["name"].is_null());
  EXPECT_LT(unnamed["lead"].get<double>(), 0.0);
  EXPECT_EQ(ids(unnamed["files"]), other);
  // This state is separate from probe, so its cache holds just the op's own prompts: one for each
  // category, shared by both albums.
  EXPECT_EQ(state.query_cache.size(), kAlbumCategories);

  // An album whose files are all gone keeps its place, with no cards.
  for (std::int64_t id : other)
    ASSERT_TRUE(state.store().exec("DELETE FROM files WHERE id = " + std::to_string(id)).ok());
  json after = run(op_albums, state, json::object())["albums"];
  ASSERT_EQ(after.size(), 2u);
  // Reuses bloom_first from the first run, so it also expects the albums to keep their order.
  EXPECT_EQ(after[bloom_first ? 1 : 0]["files"], json::array());
}

}  // namespace
}  // namespace quenzo
