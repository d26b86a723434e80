// Test help for the application on this build's real worker: the tiny
// models, one thread, a data home and a folder of files of the test's own,
// and the App (told its executable sits beside the worker) built at its
// first use and ended, with no child left, before the rest goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/app.h"
#include "tests/app/app_fixture.h"
#include "tests/embed/tiny_engine.h"

namespace quenzo::testing {

class RealWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("QUENZO_HOME", home.file("home"));
    env_.set("QUENZO_MODELS", tiny_models().model.parent_path().string());
    env_.set("QUENZO_THREADS", "1");
    env_.set("GGML_NO_BACKTRACE", "1");
  }
  void TearDown() override {
    app_.reset();
    EXPECT_TRUE(no_children());
  }
  virtual AppOptions options() {
    AppOptions o;
    const std::string helper = QUENZO_HELPER_PATH;
    o.self_exe = helper.substr(0, helper.rfind('/')) + "/quenzo";
    return o;
  }
  App& app() {
    if (!app_) app_ = std::make_unique<App>(sink, desktop, options());
    return *app_;
  }

  TempDir home, files;
  RecordingSink sink;
  RecordingDesktop desktop;
  ScopedEnv env_{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_THREADS", "QUENZO_FFPROBE",
                 "QUENZO_FFMPEG", "GGML_NO_BACKTRACE"};
  std::unique_ptr<App> app_;
};

}  // namespace quenzo::testing
