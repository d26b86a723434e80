#include "app/runs/index_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/save_config.h"
#include "app/runs/batching.h"
#include "app/runs/jobs.h"
#include "core/settings/paths.h"
#include "core/store/run_lock.h"
#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_all;

class IndexRuns : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    power.write("AC/type", "Mains\n");
    set_mains(true);
    script("index", "out {\"event\":\"finished\"}\n");
    script("touch", "args " + workers.file("touch-args") + "\nout {\"event\":\"finished\"}\n");
  }
  AppOptions options() override {
    AppOptions o = AppTest::options();
    o.power_root = power.path();
    o.batch_period = 50ms;
    o.batch_settle = 100ms;
    return o;
  }
  void set_mains(bool online) { power.write("AC/online", online ? "1\n" : "0\n"); }
  void settings(bool paused, bool only_on_power, bool with_root = true) {
    Config c = default_config();
    if (with_root) c.roots = {{home.path(), {}}};
    c.paused = paused;
    c.only_on_power = only_on_power;
    ASSERT_TRUE(save_config(c).ok());
  }
  std::size_t runs() {
    std::size_t n = 0;
    for (const char* cmd : {"index", "touch"})
      for (int i = 1; ::access(workers.file(std::string("ran-") + cmd + "." + std::to_string(i)).c_str(), F_OK) == 0; ++i)
        ++n;
    return n;
  }
  bool settled_idle(std::size_t finished) {
    return eventually([&] { return sink.count("index-finished") == finished; }) &&
           eventually([&] { return !clone_index_state(app()).running; });
  }
  std::set<std::string> pending() {
    std::lock_guard<std::mutex> hold(app().changes_lock);
    return app().changes.paths;
  }
  testing::TempDir power;
};

TEST_F(IndexRuns, TheFirstWaitingReasonWins) {
  struct Case {
    bool models, paused, only_on_power, mains;
    std::optional<IndexWait> waiting;
  } cases[] = {
      {false, true, true, false, IndexWait::model},
      {true, true, true, false, IndexWait::paused},
      {true, false, true, false, IndexWait::battery},
      {true, false, true, true, std::nullopt},
      {true, false, false, false, std::nullopt},
  };
  std::size_t started = 0;
  for (const auto& c : cases) {
    ::unlink((models.path() + "/" + kModelFile).c_str());
    if (c.models) add_models();
    settings(c.paused, c.only_on_power);
    set_mains(c.mains);
    start_index_run(app(), std::nullopt);
    IndexState st = clone_index_state(app());
    EXPECT_EQ(st.waiting_for, c.waiting);
    EXPECT_EQ(st.paused, c.paused);
    if (!c.waiting) {
      ASSERT_TRUE(settled_idle(++started));
    }
    EXPECT_EQ(runs(), started);
  }
}

TEST_F(IndexRuns, NoRootsStartsNothingButShowsTheState) {
  add_models();
  settings(false, false, false);
  start_index_run(app(), std::nullopt);
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(sink.count("index"), 1u);
  EXPECT_EQ(clone_index_state(app()).waiting_for, std::nullopt);
}

TEST_F(IndexRuns, APathsRunPassesEachPathAsItsOwnRawArgument) {
  add_models();
  settings(false, false);
  std::vector<std::string> paths{"/r/a b.jpg", "/r/\xff\xfe.png", "/r/ảnh.pdf"};
  start_index_run(app(), paths);
  ASSERT_TRUE(settled_idle(1));
  EXPECT_EQ(read_all(workers.file("touch-args")),
            testing::nul_joined({"touch", paths[0], paths[1], paths[2]}));
}

TEST_F(IndexRuns, PathsAskedForDuringARunJoinThePendingChanges) {
  add_models();
  settings(false, false);
  script("index", "control " + workers.file("control") + "\nout {\"event\":\"finished\"}\n");
  start_index_run(app(), std::nullopt);
  auto before = app().changes.last_change;
  start_index_run(app(), std::vector<std::string>{"/r/x", "/r/y"});
  start_index_run(app(), std::vector<std::string>{"/r/x"});
  EXPECT_EQ(pending(), (std::set<std::string>{"/r/x", "/r/y"}));
  EXPECT_EQ(app().changes.last_change, before);
  std::lock_guard<std::mutex> hold(app().index_run.lock);
  write_helper_line(*app().index_run.job, "stop");
}

TEST_F(IndexRuns, AMissingWorkerIsRecordedAsTheRunsError) {
  add_models();
  settings(false, false);
  ::unlink(workers.file("quenzo-helper").c_str());
  start_index_run(app(), std::nullopt);
  IndexState st = clone_index_state(app());
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.phase, IndexPhase::idle);
  EXPECT_EQ(st.error, "quenzo-helper is missing from " + workers.path());
  EXPECT_EQ(json::parse(sink.payloads("index").back())["error"], *st.error);
}

TEST(Batching, LargeBatchesGoAsAFullRun) {
  auto paths = [](std::size_t n, std::size_t bytes) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < n; ++i) {
      std::string p = std::to_string(i) + "/";
      p.resize(bytes, 'p');
      v.push_back(p);
    }
    return v;
  };
  EXPECT_FALSE(batch_needs_full_run(paths(150, 10)));
  EXPECT_TRUE(batch_needs_full_run(paths(151, 10)));
  EXPECT_FALSE(batch_needs_full_run(paths(100, 197)));  // weight exactly 20000
  auto heavier = paths(100, 197);
  heavier[0] += "p";
  EXPECT_TRUE(batch_needs_full_run(heavier));
  // Bytes, not letters: "ả" weighs three.
  std::vector<std::string> wide(100, std::string(194, 'a') + "ả");
  wide[0] += "a";
  EXPECT_TRUE(batch_needs_full_run(wide));
}

TEST_F(IndexRuns, TheBatchGoesOnceSettledAndNotDuringARun) {
  add_models();
  settings(false, false);
  options_override = options();
  options_override->batch_settle = 24h;  // ticks by hand below
  {
    std::lock_guard<std::mutex> hold(app().changes_lock);
    app().changes.paths = {"/r/a", "/r/b"};
    app().changes.last_change = std::chrono::steady_clock::now();
  }
  batch_tick(app());
  EXPECT_EQ(pending().size(), 2u);  // not settled yet
  {
    std::lock_guard<std::mutex> hold(app().changes_lock);
    app().changes.last_change -= 25h;
  }
  {
    std::lock_guard<std::mutex> hold(app().index_status_lock);
    app().index_status.running = true;
  }
  batch_tick(app());
  EXPECT_EQ(pending().size(), 2u);  // a run goes
  {
    std::lock_guard<std::mutex> hold(app().index_status_lock);
    app().index_status.running = false;
  }
  batch_tick(app());
  EXPECT_TRUE(pending().empty());
  ASSERT_TRUE(settled_idle(1));
  EXPECT_EQ(read_all(workers.file("touch-args")), testing::nul_joined({"touch", "/r/a", "/r/b"}));
}

// Changes made on battery were dropped once drained, and nothing asked
// again when the power came back. They now wait in the pending set, and
// the batching thread hands them over on its first tick on mains.
TEST_F(IndexRuns, ChangesMadeOnBatteryAreIndexedWhenThePowerReturns) {
  add_models();
  settings(false, true);
  set_mains(false);
  start_index_run(app(), std::vector<std::string>{"/r/kept"});
  EXPECT_EQ(clone_index_state(app()).waiting_for, IndexWait::battery);
  EXPECT_EQ(pending(), std::set<std::string>{"/r/kept"});
  start_batching(app());
  std::this_thread::sleep_for(400ms);  // several ticks on battery
  EXPECT_EQ(pending(), std::set<std::string>{"/r/kept"});
  EXPECT_EQ(runs(), 0u);
  set_mains(true);
  ASSERT_TRUE(settled_idle(1));
  EXPECT_EQ(read_all(workers.file("touch-args")), testing::nul_joined({"touch", "/r/kept"}));
  EXPECT_EQ(clone_index_state(app()).waiting_for, std::nullopt);
}

TEST_F(IndexRuns, AFullRunThatWaitedForPowerStartsWhenItReturns) {
  add_models();
  settings(false, true);
  set_mains(false);
  start_index_run(app(), std::nullopt);
  start_batching(app());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runs(), 0u);
  set_mains(true);
  ASSERT_TRUE(settled_idle(1));
  EXPECT_EQ(::access(workers.file("ran-index.1").c_str(), F_OK), 0);
}

// A run that waited for the model once went only when something else asked
// for a run (Settings' "look for changes now"): model files put in place by
// hand, with no download, started nothing. The batching thread now starts
// it once both files are there.
TEST_F(IndexRuns, ARunThatWaitedForTheModelStartsOnceItsFilesAreThere) {
  settings(false, false);
  start_index_run(app(), std::nullopt);
  EXPECT_EQ(clone_index_state(app()).waiting_for, IndexWait::model);
  start_batching(app());
  std::this_thread::sleep_for(300ms);  // several ticks without the files
  EXPECT_EQ(runs(), 0u);
  models.write(kModelFile, "");
  std::this_thread::sleep_for(300ms);  // one of the two is not enough
  EXPECT_EQ(runs(), 0u);
  models.write(kEncoderFile, "");
  ASSERT_TRUE(settled_idle(1));
  EXPECT_EQ(::access(workers.file("ran-index.1").c_str(), F_OK), 0);
  EXPECT_EQ(clone_index_state(app()).waiting_for, std::nullopt);
  std::this_thread::sleep_for(300ms);  // and only once
  EXPECT_EQ(runs(), 1u);
}

// No run asked for (none waits): the files arriving start nothing.
TEST_F(IndexRuns, ModelFilesArrivingStartNothingWhenNoRunWaited) {
  settings(false, false);
  start_batching(app());
  add_models();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(clone_index_state(app()).waiting_for, std::nullopt);
}

// The model arrives while the settings pause indexing: the wait is now for
// the pause, and no worker starts.
TEST_F(IndexRuns, AModelArrivingDuringAPauseLeavesTheRunWaitingForThePause) {
  settings(true, false);
  start_index_run(app(), std::nullopt);
  EXPECT_EQ(clone_index_state(app()).waiting_for, IndexWait::model);
  start_batching(app());
  add_models();
  ASSERT_TRUE(eventually([&] { return clone_index_state(app()).waiting_for == IndexWait::paused; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runs(), 0u);
}

// Another process holding the index run's lock, as a run does: the record
// lock of the whole lock file (the application itself never holds it, and a
// process's own lock is not seen by its own test). Only system calls in the
// child, as the test process has threads.
class OtherRun {
 public:
  explicit OtherRun(const std::string& db) {
    const std::string path = index_run_lock_path(db);
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 'n';
    holds_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~OtherRun() { end(); }
  bool holds() const { return holds_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

// A run of another process holds the index (one started by hand, say): our
// run is refused at once. What it was asked for is not lost: the paths wait
// in the pending changes and a full run is remembered, nothing starts while
// the other run goes, and both go once its lock is free.
TEST_F(IndexRuns, ARunRefusedForAnotherProcesssRunGoesOnceThatOneEnds) {
  add_models();
  settings(false, false);
  const std::string refusal =
      "out {\"error\":\"" + std::string(kAnotherIndexRun) + " (process 1)\",\"event\":\"error\"}\n";
  script("touch", refusal + "exit 1\n", 1);
  script("index", refusal + "exit 1\n", 1);
  OtherRun other(index_db_path());
  ASSERT_TRUE(other.holds());
  ASSERT_TRUE(index_run_going(index_db_path()));

  start_index_run(app(), std::vector<std::string>{"/r/a", "/r/b"});
  ASSERT_TRUE(settled_idle(1));
  EXPECT_EQ(pending(), (std::set<std::string>{"/r/a", "/r/b"}));
  EXPECT_EQ(clone_index_state(app()).error, std::string(kAnotherIndexRun) + " (process 1)");
  start_index_run(app(), std::nullopt);
  ASSERT_TRUE(settled_idle(2));
  EXPECT_EQ(runs(), 2u);

  start_batching(app());
  std::this_thread::sleep_for(400ms);  // several ticks while the other run goes
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(pending(), (std::set<std::string>{"/r/a", "/r/b"}));

  other.end();
  ASSERT_TRUE(eventually([&] { return ::access(workers.file("ran-index.2").c_str(), F_OK) == 0; }));
  // The full run reads the changed paths too; they go as their own run
  // after it all the same, as changes seen during any run do.
  // Its start mark comes before it writes its arguments: wait for those.
  const std::string touched = testing::nul_joined({"touch", "/r/a", "/r/b"});
  EXPECT_TRUE(eventually([&] { return read_all(workers.file("touch-args")) == touched; }));
  EXPECT_EQ(::access(workers.file("ran-touch.2").c_str(), F_OK), 0);
  ASSERT_TRUE(settled_idle(4));
  EXPECT_EQ(clone_index_state(app()).error, std::nullopt);
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace quenzo
