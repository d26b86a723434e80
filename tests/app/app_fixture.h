// Test help for the application core: a recording event sink and desktop,
// a folder holding the fake worker under the worker's name (the App is
// told its executable sits there), a data home and a models folder of the
// test's own, and bounded waiting for what other threads do.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "tests/support/scoped_env.h"
#include "tests/support/children.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {

struct Event {
  std::string name;
  std::string payload;
};

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back({event, payload});
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<std::string> payloads(const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::size_t count(const std::string& name) { return payloads(name).size(); }

 private:
  std::mutex lock_;
  std::vector<Event> events_;
};

class RecordingDesktop : public Desktop {
 public:
  void show_index_state(const IndexState& s) override {
    std::lock_guard<std::mutex> hold(lock_);
    shown_.push_back(s);
  }
  std::vector<IndexState> shown() {
    std::lock_guard<std::mutex> hold(lock_);
    return shown_;
  }
  // Shortcut calls as "register X" / "unregister X"; a shortcut in refused
  // (or an empty text) is refused like one another program holds.
  Status register_hotkey(const std::string& shortcut) override {
    std::lock_guard<std::mutex> hold(lock_);
    hotkey_calls_.push_back("register " + shortcut);
    if (shortcut.empty()) return Error("empty shortcut");
    for (const auto& r : refused)
      if (r == shortcut) return Error("held by another program");
    return {};
  }
  void unregister_hotkey(const std::string& shortcut) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      hotkey_calls_.push_back("unregister " + shortcut);
    }
    // As the real desktop's: a wait for another thread (the main loop).
    std::this_thread::sleep_for(std::chrono::milliseconds(unregister_ms.load()));
  }
  std::vector<std::string> hotkey_calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return hotkey_calls_;
  }
  std::vector<std::string> refused;  // set before the App runs
  std::atomic<int> unregister_ms{0};

 private:
  std::mutex lock_;
  std::vector<IndexState> shown_;
  std::vector<std::string> hotkey_calls_;
};

// Waits (bounded, 20 s) until the condition holds; false when it never did.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each part followed by a NUL byte: how the fake worker writes its arguments.
inline std::string nul_joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    out += p;
    out += '\0';
  }
  return out;
}

// No process has this one as its parent (zombies included).
inline bool no_children() {
  return eventually([] { return child_pids().empty(); }, std::chrono::seconds(5));
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("QUENZO_HOME", home.path() + "/home");
    env_.set("QUENZO_MODELS", models.path());
    ASSERT_EQ(::symlink(FAKE_WORKER_PATH, workers.file("quenzo-helper").c_str()), 0);
  }

  // The two model files, empty: enough for the fake worker.
  void add_models() {
    models.write("embeddinggemma-2-Q8_0.gguf", "");
    models.write("mmproj-embeddinggemma-2-Q8_0.gguf", "");
  }
  // The script the fake worker runs for one command (its n-th start when n > 0).
  void script(const std::string& command, const std::string& text, int n = 0) {
    workers.write("script-" + command + (n ? "." + std::to_string(n) : "") + ".txt", text);
  }
  virtual AppOptions options() {
    AppOptions o;
    o.self_exe = workers.file("quenzo");
    o.stop_grace = std::chrono::milliseconds(500);
    return o;
  }
  App& app() {
    if (!app_) app_ = std::make_unique<App>(sink, desktop, options_override ? *options_override : options());
    return *app_;
  }
  void end_app() { app_.reset(); }
  void TearDown() override {
    app_.reset();
    EXPECT_TRUE(no_children());
  }
  std::string data_home() const { return home.path() + "/home"; }

  TempDir home, models, workers;
  RecordingSink sink;
  RecordingDesktop desktop;
  std::optional<AppOptions> options_override;

 private:
  ScopedEnv env_{"QUENZO_HOME", "QUENZO_MODELS"};
  std::unique_ptr<App> app_;
};

}  // namespace quenzo::testing
