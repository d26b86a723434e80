// The order in which handle_request offers a request to the kit ops, the
// faces ops and the own ops, over a real index.
#include "helper/serve/dispatcher.h"

#include <gtest/gtest.h>

#include "helper/common/op_classes.h"
#include "helper/state/request_engines.h"
#include "tests/helper/worker_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;

class Dispatcher : public testing::WorkerTest {
 protected:
  std::string outcome(WorkerState& state, const json& request) {
    auto result = handle_request(state, request);
    return result.ok() ? "ok" : result.error().text();
  }
};

TEST_F(Dispatcher, UnknownNamesAreComparedByteForByte) {
  WorkerState state = open_state();
  EXPECT_EQ(outcome(state, {{"op", "Ping"}}), "unknown op: Ping");
  EXPECT_EQ(outcome(state, {{"op", 7}}), "unknown op: ");
  EXPECT_EQ(outcome(state, json::array({1, 2})), "unknown op: ");
  EXPECT_EQ(outcome(state, {{"op", "ping"}, {"id", 4}}), "ok");
}

TEST_F(Dispatcher, KitAndFacesOpsAreAnsweredBeforeTheOwnOps) {
  WorkerState state = open_state();
  for (const char* op : {"kits", "people", "faces_status"}) {
    EXPECT_EQ(outcome(state, {{"op", op}}).rfind("unknown op", 0), std::string::npos) << op;
  }
}

// The ops the application waits longest for are ops the worker answers.
TEST_F(Dispatcher, EverySlowOpIsAnOpOfTheWorker) {
  WorkerState state = open_state();
  for (std::string_view op : kSlowOps)
    EXPECT_FALSE(outcome(state, {{"op", std::string(op)}}).starts_with("unknown op")) << op;
}

TEST_F(Dispatcher, AnyFacesAnswerRebuildsThePeopleMap) {
  const std::int64_t file = add_picture("/r/ada.jpg", 1);
  WorkerState state = open_state();
  // Another connection names a face after the server opened.
  testing::sql_exec(store, "INSERT INTO people(id, name, created) VALUES(1, 'Ada', 0.0)");
  testing::sql_exec(store, "INSERT INTO faces(file, x, y, w, h, score, vec, person) VALUES(" +
                               std::to_string(file) + ", 0, 0, 1, 1, 1, x'00', 1)");
  EXPECT_TRUE(state.search->people().empty());
  // A faces op that fails still rebuilds the map.
  EXPECT_NE(outcome(state, {{"op", "person_rename"}}), "ok");
  EXPECT_FALSE(state.search->people().empty());
}

TEST_F(Dispatcher, IdleFullEngineIsFreedBeforeTheOp) {
  WorkerState state = open_state();
  ASSERT_TRUE(engine_for_requests(state).ok());
  state.full_engine->last_used -= std::chrono::seconds(121);
  EXPECT_EQ(outcome(state, {{"op", "ping"}}), "ok");
  EXPECT_FALSE(state.full_engine.has_value());
}

// A reopen that found nothing to open leaves the state without a store; each
// request then tries again and fails with why, until the database is back.
TEST_F(Dispatcher, AStateLeftWithoutAStoreOpensItAtTheNextRequest) {
  WorkerState state = open_state();
  const std::string kept = state.db_path;
  state.db_path = kept + std::string(1, '\0');  // a path no file can have
  EXPECT_FALSE(reopen_store(state).ok());
  EXPECT_EQ(state.search, nullptr);
  EXPECT_EQ(outcome(state, {{"op", "ping"}}).rfind("can't open the index again: can't open ", 0), 0u);
  EXPECT_EQ(state.search, nullptr);
  state.db_path = kept;
  EXPECT_EQ(outcome(state, {{"op", "ping"}}), "ok");
  ASSERT_NE(state.search, nullptr);
  EXPECT_EQ(outcome(state, {{"op", "counts"}}), "ok");
}

}  // namespace
}  // namespace quenzo
