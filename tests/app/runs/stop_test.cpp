/*
 * Checks that stop_helpers leaves no process behind and that nothing starts after it. Scripted
 * workers are brought up and seen to be running, the stop is called, and the process table is then
 * searched for the workers and for what they started. Files written by the scripts carry the pids
 * and the lines received, which ties the two sides together. SetUp saves a root but no model
 * files, so a test that needs an index run adds them itself.
 */
#include "app/runs/stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/commands/job_commands.h"
#include "app/link/one_shot.h"
#include "app/core/save_config.h"
#include "app/runs/index_runs.h"
#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_all;

class Stop : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Config c = default_config();
    c.roots = {{home.path(), {}}};
    ASSERT_TRUE(save_config(c).ok());
  }
  // Waits for the script to write its pid, which also shows that the process is up. If none comes,
  // the expectation fails and std::stol then throws on the empty text.
  pid_t pid_in(const std::string& name) {
    EXPECT_TRUE(eventually([&] { return !read_all(workers.file(name)).empty(); }));
    return static_cast<pid_t>(std::stol(read_all(workers.file(name))));
  }
};

TEST_F(Stop, WithNothingRunningItReturnsAtOnce) {
  stop_helpers(app());
  EXPECT_TRUE(testing::child_pids().empty());
}

// Every worker kind at once, each with a process of its own below it (as an
// index run has ffmpeg): afterwards no child, no zombie, no grandchild.
TEST_F(Stop, LeavesNoChildNoZombieAndNothingTheWorkersStarted) {
  // This worker takes the stop line and then sleeps on, so asking alone does not end it.
  script("index", "child " + workers.file("index-grandchild") +
                      " /bin/sleep 60\ncontrol " + workers.file("control") + "\nsleep 60000\n");
  script("model", "child " + workers.file("model-grandchild") + " /bin/sleep 60\nsleep 60000\n");
  script("speed", "sleep 60000\n");
  script("serve", "child " + workers.file("serve-grandchild") + " /bin/sleep 60\nserve\n");

  // An index run starts only with both model files there. The encoder is removed again once the
  // run has been asked for, before the download.
  models.write("embeddinggemma-2-Q8_0.gguf", "");
  models.write("mmproj-embeddinggemma-2-Q8_0.gguf", "");
  start_index_run(app(), std::nullopt);
  ::unlink((models.path() + "/" + kEncoderFile).c_str());
  ASSERT_TRUE(model_download_command(app()).ok());
  ASSERT_TRUE(speed_check_command(app()).ok());
  // The answer shows that the serve worker is up before the children are counted.
  ASSERT_TRUE(app().serve_link.request(json{{"op", "counts"}}, 20s).ok());
  std::vector<pid_t> grandchildren{pid_in("index-grandchild"), pid_in("model-grandchild"),
                                   pid_in("serve-grandchild")};
  // Index, model, speed and serve. The three sleeping grandchildren are not direct children and
  // don't count here.
  EXPECT_EQ(testing::child_pids().size(), 4u);

  stop_helpers(app());
  EXPECT_EQ(read_all(workers.file("control")), "stop\n");  // asked first
  EXPECT_TRUE(testing::child_pids().empty());
  // A process whose parent has died no longer shows among our children, so each grandchild is
  // looked up by its own pid.
  for (pid_t p : grandchildren) EXPECT_EQ(testing::process_state(p), 0) << p;
  // Nothing starts after the stop.
  start_index_run(app(), std::nullopt);
  EXPECT_FALSE(app().serve_link.request(json{{"op", "counts"}}, 1s).ok());
  EXPECT_TRUE(testing::child_pids().empty());
}

// A status or an estimate under way (limits of 60 and 300 s) must not keep
// the quit waiting: it is ended, its caller answered, and none starts after.
TEST_F(Stop, EndsTheOneShotRunsUnderWayAndStartsNoneAfter) {
  script("status", "pidfile " + workers.file("status-pid") + "\nsleep 60000\nout {}\n");
  script("estimate", "pidfile " + workers.file("estimate-pid") + "\nsleep 60000\nout {}\n");
  App& shared = app();  // made once, before the callers
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (const char* kind : {"status", "estimate"})
    callers.emplace_back([&, kind] {
      (void)run_helper_once(shared.spawner, {kind}, 300s, workers.file("quenzo"));
      ++answered;
    });
  // Both pids are awaited before the stop. Otherwise a caller could be refused at its start, and
  // the test would not show a running helper being ended.
  pid_t status = pid_in("status-pid"), estimate = pid_in("estimate-pid");
  auto start = std::chrono::steady_clock::now();
  stop_helpers(app());
  for (auto& t : callers) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // far from the limits
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(testing::process_state(status), 0);
  EXPECT_EQ(testing::process_state(estimate), 0);
  // The refusal comes back as an error with its own text, and no child is made.
  auto late = run_helper_once(app().spawner, {"status"}, 300s, workers.file("quenzo"));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "the application is quitting");
  EXPECT_TRUE(testing::child_pids().empty());
}

TEST_F(Stop, AnIndexRunThatObeysStopEndsOnItsOwn) {
  add_models();
  script("index", "control " + workers.file("control") +
                      "\nout {\"event\":\"finished\",\"indexed\":0,\"stopped\":true}\nexit 0\n");
  start_index_run(app(), std::nullopt);
  // Waits for the worker's start mark, so that the stop meets a run that is really under way.
  ASSERT_TRUE(eventually([&] { return ::access(workers.file("ran-index.1").c_str(), F_OK) == 0; }));
  stop_helpers(app());
  EXPECT_TRUE(testing::child_pids().empty());
  ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 1; }));
  // A worker that ends without its finished line leaves "the helper stopped unexpectedly" here, so
  // an empty error shows it was not cut short.
  EXPECT_EQ(clone_index_state(app()).error, std::nullopt);  // it ended with its own line
}

}  // namespace
}  // namespace quenzo
