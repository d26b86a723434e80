// The request server's two engines on the tiny models: the query cache, the
// idle release of the full engine and the example files it reads.
#include "helper/state/request_engines.h"

#include <gtest/gtest.h>

#include "tests/helper/worker_fixture.h"
#include "tests/support/image_maker.h"
#include "tests/support/media_maker.h"

namespace quenzo {
namespace {

using namespace std::chrono_literals;

class WorkerEngines : public testing::WorkerTest {};

TEST_F(WorkerEngines, QueryCacheHoldsAtMost257Texts) {
  WorkerState state = open_state();
  auto first = query_vector(state, "cat");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->size(), 768u);
  auto again = query_vector(state, "cat");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  ASSERT_TRUE(query_vector(state, "cat ").ok());  // spacing counts
  // Asking for "cat" twice made one entry, and "cat " with its space made the second. The text is
  // the key exactly as given.
  EXPECT_EQ(state.query_cache.size(), 2u);

  // Two texts are already held, so the loop adds q2 to q256, which is 255 more and fills the cache
  // to 257.
  for (int i = state.query_cache.size(); i < 257; ++i) {
    ASSERT_TRUE(query_vector(state, "q" + std::to_string(i)).ok());
  }
  EXPECT_EQ(state.query_cache.size(), 257u);
  ASSERT_TRUE(query_vector(state, "one more").ok());
  // A new text arriving at a full cache empties it and is then stored alone; the oldest entry is
  // not singled out.
  EXPECT_EQ(state.query_cache.size(), 1u);
  EXPECT_EQ(state.query_cache.count("one more"), 1u);
  // Typed queries use the text engine only, so the full engine must not have been loaded for them.
  EXPECT_FALSE(state.full_engine.has_value());
}

TEST_F(WorkerEngines, MissingModelsFailAndLeaveTheSlotsEmpty) {
  testing::TempDir empty;
  ::setenv("QUENZO_MODELS", empty.path().c_str(), 1);
  // Opening the state works without models, because an engine is loaded only when a request first
  // needs it.
  WorkerState state = open_state();
  auto vector = query_vector(state, "cat");
  ASSERT_FALSE(vector.ok());
  EXPECT_NE(vector.error().text().find("isn't downloaded"), std::string::npos);
  EXPECT_FALSE(state.text_engine.has_value());
  // Nothing is stored for the failed query, so a later request for the same text can't be answered
  // with a bad vector.
  EXPECT_TRUE(state.query_cache.empty());
  EXPECT_FALSE(engine_for_requests(state).ok());
  EXPECT_FALSE(state.full_engine.has_value());
}

TEST_F(WorkerEngines, FullEngineIsFreedOnlyAfterMoreThan120Seconds) {
  WorkerState state = open_state();
  auto engine = engine_for_requests(state);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  EXPECT_FALSE((*engine)->text_only);
  // The checks pass times counted from this one, so no test has to wait two minutes.
  const SteadyTime used = state.full_engine->last_used;

  free_idle_engine(state, used - 5s);  // a clock that reads earlier
  // Exactly 120 seconds is still kept; one millisecond more, below, frees the engine.
  free_idle_engine(state, used + 120s);
  ASSERT_TRUE(state.full_engine.has_value());
  free_idle_engine(state, used + 120001ms);
  EXPECT_FALSE(state.full_engine.has_value());
  free_idle_engine(state);  // an empty slot stays empty
  EXPECT_FALSE(state.text_engine.has_value());
}

TEST_F(WorkerEngines, ExamplesAreCheckedAndReadBeforeTheEngineLoads) {
  const std::string picture = home.file("photo.jpg");
  testing::write_jpeg(picture, testing::photo_like(320, 240), 90);
  const std::string silent = testing::make_silence_then_tone(home.file("quiet.wav"), 3.0, 3.0);
  const std::string tone = testing::make_tone(home.file("tone.wav"), 3.0);
  const std::string click = testing::make_tone(home.file("click.wav"), 0.3);
  Config config = default_config();
  // The only root is the home folder, so paths under dir fall outside the index.
  config.roots = {Root{home.path(), {}}};
  WorkerState state = open_state(config);

  struct Case {
    std::string path;
    std::string error;
  };
  // The first four files are never created here. Their refusals therefore come from the name and
  // the path alone, and the kind of file is checked before anything is read. Only the two
  // recordings are opened.
  const Case refused[] = {
      {home.file("paper.pdf"), "search by example takes a picture, a recording or a video"},
      {home.file("noname"), "search by example takes a picture, a recording or a video"},
      {dir.file("elsewhere.jpg"), "that file isn't in the index"},
      {"/etc/../etc/hostname.png", "that file isn't in the index"},
      {silent, "the recording is silent"},
      {click, "the recording is too short to search by (under half a second)"},
  };
  for (const Case& c : refused) {
    auto vector = example_vector(state, c.path);
    ASSERT_FALSE(vector.ok()) << c.path;
    EXPECT_EQ(vector.error().text(), c.error) << c.path;
  }
  // None of the refusals may cost a model load, which is the slow part of a request.
  EXPECT_FALSE(state.full_engine.has_value());

  for (const std::string& path : {picture, tone}) {
    auto vector = example_vector(state, path);
    ASSERT_TRUE(vector.ok()) << path << ": " << vector.error().text();
    EXPECT_EQ(vector->size(), 768u);
  }
  // A picture or a recording needs the full engine, and loading it leaves the slot for the text
  // engine empty.
  EXPECT_TRUE(state.full_engine.has_value());
  EXPECT_FALSE(state.text_engine.has_value());
}

}  // namespace
}  // namespace quenzo
