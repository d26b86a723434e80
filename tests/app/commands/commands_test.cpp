/*
 * Tests the application's commands against a fake worker that plays scripts. A test writes what
 * the worker is to say, calls a command with the fixture's App, and checks the answer, the events
 * in the recording sink, or files such as ran-model.1, taken as the sign that the worker was
 * started for that command. Jobs and index runs go on beside the test, so their events are awaited
 * with eventually().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "app/commands/index_commands.h"
#include "app/commands/job_commands.h"
#include "app/commands/status_commands.h"
#include "app/core/save_config.h"
#include "app/core/settings_json.h"
#include "app/runs/index_runs.h"
#include "core/settings/paths.h"
#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::read_all;

class Commands : public testing::AppTest {};

// Compares the dumped text, so the order of the keys counts too: here it is the state's own, while
// the status answer in the next test is sorted by name.
TEST_F(Commands, IndexStateAtStart) {
  EXPECT_EQ(index_state_command(app()).dump(),
            R"({"running":false,"paused":false,"phase":"idle","done":0,"total":0,"current":null,)"
            R"("failed":0,"waiting_for":null,"error":null,"finished_at":null,"last_indexed":0,"step":null})");
}

TEST_F(Commands, StatusAddsTheIndexStateAndTheVersion) {
  script("status", "out {\"event\":\"note\"}\n"
                   "out {\"version\":\"9.9\",\"model_ready\":true,\"counts\":{\"z\":1,\"files\":2}}\n");
  {
    // The block ends before status_command reads the same state, so the lock is free by then.
    std::lock_guard<std::mutex> hold(app().index_status_lock);
    app().index_status.running = true;
    app().index_status.phase = IndexPhase::reading;
  }
  auto r = status_command(app());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->dump(),
            R"({"counts":{"files":2,"z":1},"index_state":{"current":null,"done":0,"error":null,)"
            R"("failed":0,"finished_at":null,"last_indexed":0,"paused":false,"phase":"reading",)"
            R"("running":true,"step":null,"total":0,"waiting_for":null},"model_ready":true,"version":"0.3.0"})");
}

TEST_F(Commands, StatusFailsWithTheWorkersText) {
  // Three kinds of failure: no output at all, an error event whose text is passed on, and valid
  // JSON that is not an object.
  struct Case {
    std::string script, error;
  } cases[] = {
      {"", "the helper said nothing"},
      {"out {\"event\":\"error\",\"error\":\"can't open the index\"}\nexit 1\n", "can't open the index"},
      {"out [1]\n", "the helper's status is not an object"},
  };
  for (const auto& c : cases) {
    script("status", c.script);
    auto r = status_command(app());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// Two estimates at once each give the worker a settings file of their own
// (the file name once held only the process id, so one call could read, or
// delete, the other's settings).
TEST_F(Commands, EstimatesAtTheSameTimeReadTheirOwnSettings) {
  script("estimate", "print_config 300\n");
  app();  // made before the threads share it
  auto estimate = [&](const std::string& theme) {
    Config c = default_config();
    c.theme = theme;
    return estimate_command(app(), c);
  };
  // std::launch::async gives each call its own thread; the default policy may put a call off until
  // get(), and the two would then not overlap.
  auto a = std::async(std::launch::async, estimate, "a-theme");
  auto b = std::async(std::launch::async, estimate, "b-theme");
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ((*ra)["config"]["theme"], "a-theme");
  EXPECT_EQ((*rb)["config"]["theme"], "b-theme");
  std::string pa = (*ra)["path"], pb = (*rb)["path"];
  EXPECT_NE(pa, pb);
  // Both names share the process id, so the part after it has to tell the calls apart.
  std::string prefix = cache_dir() + "/estimate-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(pa.substr(0, prefix.size()), prefix);
  // The files are gone; the cache folder stays.
  EXPECT_EQ(::access(pa.c_str(), F_OK), -1);
  EXPECT_EQ(::access(pb.c_str(), F_OK), -1);
  struct stat st;
  EXPECT_EQ(::stat(cache_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::stat(data_home().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The command itself reports the end without starting a worker, and does so before it returns, so
// the sink is read without waiting.
TEST_F(Commands, ModelDownloadWithTheFilesPresentOnlySaysFinished) {
  add_models();
  ASSERT_TRUE(model_download_command(app()).ok());
  EXPECT_EQ(sink.payloads("model"), std::vector<std::string>{R"({"event":"finished"})"});
  EXPECT_EQ(::access(workers.file("ran-model.1").c_str(), F_OK), -1);
  EXPECT_EQ(::access(workers.file("ran-index.1").c_str(), F_OK), -1);  // no run waited
}

// "Try again" after the model files were put in place by hand: the
// command found them and said "finished", but the run that waited for the
// model stayed waiting. It now starts at once.
TEST_F(Commands, ModelDownloadFindingTheFilesInPlaceStartsTheRunThatWaited) {
  Config c = default_config();
  c.roots = {{home.path(), {}}};
  ASSERT_TRUE(save_config(c).ok());
  script("index", "out {\"event\":\"finished\"}\n");
  // The models folder is still empty, so the run is held back, and waiting_for is already set when
  // this call returns.
  start_index_run(app(), std::nullopt);
  EXPECT_EQ(clone_index_state(app()).waiting_for, IndexWait::model);
  add_models();
  ASSERT_TRUE(model_download_command(app()).ok());
  EXPECT_EQ(sink.payloads("model"), std::vector<std::string>{R"({"event":"finished"})"});
  ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 1; }));
  EXPECT_EQ(::access(workers.file("ran-index.1").c_str(), F_OK), 0);
  EXPECT_EQ(::access(workers.file("ran-model.1").c_str(), F_OK), -1);
  EXPECT_EQ(clone_index_state(app()).waiting_for, std::nullopt);
}

TEST_F(Commands, OneJobOfEachKindRunsAtATime) {
  // Neither job is to reach its finished line before end_app(), so the second and third asks meet
  // a running job: they succeed but start nothing, and no second start leaves its file.
  script("model", "control " + workers.file("model-in") + "\nout {\"event\":\"finished\"}\n");
  script("speed", "control " + workers.file("speed-in") + "\nout {\"event\":\"finished\"}\n");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(model_download_command(app()).ok());
    ASSERT_TRUE(speed_check_command(app()).ok());
  }
  EXPECT_EQ(::access(workers.file("ran-model.2").c_str(), F_OK), -1);
  EXPECT_EQ(::access(workers.file("ran-speed.2").c_str(), F_OK), -1);
  end_app();  // ends both jobs; their pumps report the early end
  EXPECT_EQ(sink.payloads("model").back(),
            R"({"error":"the helper stopped unexpectedly","event":"error"})");
}

// "Try again" pressed as soon as a failure shows, while the failed worker is
// still on its way out: the ask starts a new job rather than being answered
// that one runs (the page then waited for a download that never came).
TEST_F(Commands, AJobAskedForOnHearingTheLastOnesEndStartsAgain) {
  struct Case {
    const char* name;
    Status (*start)(App&);
  };
  const Case cases[] = {{"model", model_download_command}, {"speed", speed_check_command}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // The first start reports its error and then sleeps before it exits, and the second ask falls
    // into that gap. The last argument ties each script to the first or second start.
    script(name, "out {\"event\":\"error\",\"error\":\"can't reach the hub\"}\nsleep 1500\nexit 1\n", 1);
    script(name, "out {\"event\":\"finished\"}\n", 2);
    ASSERT_TRUE(c.start(app()).ok());
    ASSERT_TRUE(eventually([&] { return sink.count(name) == 1; }));
    ASSERT_TRUE(c.start(app()).ok());
    ASSERT_TRUE(eventually([&] { return sink.count(name) == 2; }));
    EXPECT_EQ(sink.payloads(name), (std::vector<std::string>{R"({"error":"can't reach the hub","event":"error"})",
                                                             R"({"event":"finished"})"}));
    EXPECT_EQ(::access(workers.file("ran-" + name + ".2").c_str(), F_OK), 0);
  }
}

TEST_F(Commands, JobCommandsReportAMissingWorker) {
  ::unlink(workers.file("quenzo-helper").c_str());
  // The link made in SetUp is gone, so each command must fail with the same text, which names the
  // folder searched.
  std::string want = "quenzo-helper is missing from " + workers.path();
  EXPECT_EQ(model_download_command(app()).error().text(), want);
  EXPECT_EQ(speed_check_command(app()).error().text(), want);
  EXPECT_EQ(status_command(app()).error().text(), want);
  EXPECT_EQ(estimate_command(app(), default_config()).error().text(), want);
  std::lock_guard<std::mutex> hold(app().model_job.lock);
  // A failed start must leave no job behind that the next ask could take for a running one.
  EXPECT_FALSE(app().model_job.job);
}

TEST_F(Commands, IndexRetryPutsFailedFilesBackAndStartsAFullRun) {
  // Without the model files the run would wait for them instead of starting.
  add_models();
  Config c = default_config();
  c.roots = {{home.path(), {}}};
  ASSERT_TRUE(save_config(c).ok());
  script("index", "out {\"event\":\"finished\"}\n");
  {
    auto store = open_store(index_db_path());
    ASSERT_TRUE(store.ok());
    // Two rows failed and one is done, so the retry must leave exactly 2 pending rows without an
    // error, /a and /c. The scripted run only reports its end and so leaves the rows to the retry.
    ASSERT_TRUE(store->exec("INSERT INTO files(path, root, kind, size, mtime, state, error) VALUES"
                            "('/a', '/', 'pdf', 1, 1, 'failed', 'bad'),"
                            "('/b', '/', 'pdf', 1, 1, 'done', NULL),"
                            "('/c', '/', 'pdf', 1, 1, 'failed', 'worse')")
                    .ok());
  }
  ASSERT_TRUE(index_retry_command(app()).ok());
  ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 1; }));
  auto store = open_store(index_db_path());
  auto q = store->prepare("SELECT count(*) FROM files WHERE state = 'pending' AND error IS NULL");
  ASSERT_TRUE(q.ok() && *q->step());
  EXPECT_EQ(*q->column_int64(0), 2);
  // Nothing failed: a full run all the same.
  ASSERT_TRUE(index_retry_command(app()).ok());
  // The sink keeps the first run's event, so the second run brings the count to 2.
  ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 2; }));
}

// The same App answers before and after the save, so this also shows that the settings are not
// fixed when it is made.
TEST_F(Commands, GetConfigAnswersTheStoredSettingsOrTheDefaults) {
  EXPECT_EQ(get_config_command(app()).dump(), *config_compact_text(default_config()));
  Config c = default_config();
  c.accent = "navy";
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_EQ(get_config_command(app())["accent"], "navy");
}

}  // namespace
}  // namespace quenzo
