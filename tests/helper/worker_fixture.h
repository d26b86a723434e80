// Test help for the request server tests: an index filled through the store
// (search_fixture.h) and a WorkerState opened over it on its own connection,
// with the models folder pointing at the tiny model files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helper/ops/ops.h"
#include "helper/state/worker_state.h"
#include "tests/support/scoped_env.h"
#include "tests/core/search/search_fixture.h"
#include "tests/embed/tiny_engine.h"

namespace quenzo::testing {

class WorkerTest : public SearchTest {
 protected:
  void SetUp() override {
    env_.set("QUENZO_HOME", home.path());
    env_.set("QUENZO_MODELS", tiny_models().model.parent_path().string());
    env_.set("QUENZO_THREADS", "1");
    load_backends_for_tests();
  }

  // A state over the database with the given settings; fails the test when
  // it cannot be opened.
  WorkerState open_state(const Config& config = default_config()) {
    Result<WorkerState> state = open_worker_store(db_path, config);
    EXPECT_TRUE(state.ok()) << (state.ok() ? "" : state.error().text());
    if (!state) return WorkerState();
    return std::move(*state);
  }

  // The op's result; a failure fails the test and gives null.
  nlohmann::json run(OpFunction op, WorkerState& state, const nlohmann::json& request) {
    OpResult result = op(state, request);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
    return result.ok() ? *result : nlohmann::json();
  }
  // The op's error text, or "<ok>" when it succeeded.
  std::string fails(OpFunction op, WorkerState& state, const nlohmann::json& request) {
    OpResult result = op(state, request);
    return result.ok() ? "<ok>" : result.error().text();
  }

  // A done picture with one image vector along the axis.
  std::int64_t add_picture(const std::string& path, std::size_t axis_index) {
    return add_indexed(path, FileKind::image,
                       {vector_segment(SegmentKind::image, Modality::image, axis(axis_index))});
  }

  TempDir home;

 private:
  ScopedEnv env_{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_THREADS"};
};

}  // namespace quenzo::testing
