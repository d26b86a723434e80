/*
 * Checks how lines printed by workers become the shared index state and the events sent to the
 * pages. One test feeds parsed lines straight to on_helper_event; the others start scripted
 * workers, whose output changes the same state from behind while the test waits for
 * "index-finished" or "speed" events in the sink. The index state outlives a run, so later runs
 * and later rows of a table see what earlier ones left. Job slots such as index_run are read under
 * their own lock.
 */
#include "app/runs/jobs.h"

#include <gtest/gtest.h>

#include "app/core/save_config.h"
#include "app/runs/index_runs.h"
#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::eventually;

class Jobs : public testing::AppTest {
 protected:
  // Both the model files and a saved root are needed here. With either missing, start_index_run
  // starts no worker, and a test waiting for the end of a run would time out.
  void SetUp() override {
    AppTest::SetUp();
    add_models();
    Config c = default_config();
    c.roots = {{home.path(), {}}};
    ASSERT_TRUE(save_config(c).ok());
  }
  // Not running is true of a run that never started as well, so a finished event beyond
  // finished_before is asked for too. A test that calls start_index_run itself leaves that count
  // at 0, and its first finished event is enough.
  bool idle() {
    return !clone_index_state(app()).running && sink.count("index-finished") > finished_before;
  }
  // Starts a full run and waits for its end.
  void run_index() {
    // Noted before the start: a short run could finish before a later count, and idle() would then
    // wait for an event already counted.
    finished_before = sink.count("index-finished");
    start_index_run(app(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return idle(); }));
  }
  std::size_t finished_before = 0;
};

TEST_F(Jobs, EachIndexLineChangesTheStatusAsItSays) {
  // The rows share one status and are not independent: each expects what the rows above left
  // behind plus its own change, so moving or adding one shifts the values below it.
  struct Step {
    std::string line;
    IndexPhase phase;
    // A missing or negative done counts as 0, while a total that is no whole number keeps the old
    // one: after total 5, both 2.0 and "9" leave 5. A failed line adds one to failed, 1 then 2,
    // and deepening keeps that count. A started line clears it, and without a total sets total to
    // 0.
    std::uint64_t done, total, failed;
    // A file or failed line without a path clears current, but started and deepening leave it
    // alone. An error stays through later lines until another error line replaces it; one whose
    // text is no string, such as 7, clears it.
    std::optional<std::string> current, error;
    // Done is held to the total, so 300 of 200 is kept as 200 of 200. A step line with done -1
    // changes nothing, and the next file line takes the step away.
    std::optional<FileStep> step;  // of the long file in hand
  } steps[] = {
      {R"({"event":"crawling"})", IndexPhase::crawling, 0, 0, 0, {}, {}},
      {R"({"event":"loading"})", IndexPhase::loading, 0, 0, 0, {}, {}},
      {R"({"event":"started","total":4})", IndexPhase::reading, 0, 4, 0, {}, {}},
      {R"({"event":"file","done":1,"total":4,"path":"/a.jpg"})", IndexPhase::reading, 1, 4, 0, "/a.jpg", {}},
      {R"({"event":"file","done":2,"path":"/b.jpg"})", IndexPhase::reading, 2, 4, 0, "/b.jpg", {}},
      {R"({"event":"failed","done":3,"total":5,"path":"/c.pdf"})", IndexPhase::reading, 3, 5, 1, "/c.pdf", {}},
      {R"({"event":"failed","total":2.0})", IndexPhase::reading, 0, 5, 2, {}, {}},
      {R"({"event":"file","done":-1,"total":"9"})", IndexPhase::reading, 0, 5, 2, {}, {}},
      {R"({"event":"error","error":"disk full"})", IndexPhase::reading, 0, 5, 2, {}, "disk full"},
      {R"({"event":"deepening","total":3})", IndexPhase::deepening, 0, 3, 2, {}, "disk full"},
      {R"({"event":"step","path":"/d.pdf","kind":"pdf","done":40,"total":200})", IndexPhase::deepening, 0, 3, 2, "/d.pdf",
       "disk full", FileStep{"pdf", 40, 200}},
      {R"({"event":"step","path":"/d.pdf","kind":"pdf","done":300,"total":200})", IndexPhase::deepening, 0, 3, 2, "/d.pdf",
       "disk full", FileStep{"pdf", 200, 200}},
      {R"({"event":"step","done":-1,"total":200})", IndexPhase::deepening, 0, 3, 2, "/d.pdf", "disk full", FileStep{"pdf", 200, 200}},
      {R"({"event":"file","done":1,"total":3,"path":"/d.pdf"})", IndexPhase::deepening, 1, 3, 2, "/d.pdf", "disk full"},
      {R"({"event":"note","note":"x"})", IndexPhase::deepening, 1, 3, 2, "/d.pdf", "disk full"},
      {R"([1,2])", IndexPhase::deepening, 1, 3, 2, "/d.pdf", "disk full"},
      {R"({"event":"error","error":7})", IndexPhase::deepening, 1, 3, 2, "/d.pdf", {}},
      {R"({"event":"started"})", IndexPhase::reading, 0, 0, 0, "/d.pdf", {}},
  };
  std::size_t events = 0;
  for (const auto& s : steps) {
    on_helper_event(app(), json::parse(s.line));
    IndexState st = clone_index_state(app());
    EXPECT_EQ(st.phase, s.phase) << s.line;
    EXPECT_EQ(st.done, s.done) << s.line;
    EXPECT_EQ(st.total, s.total) << s.line;
    EXPECT_EQ(st.failed, s.failed) << s.line;
    EXPECT_EQ(st.current, s.current) << s.line;
    EXPECT_EQ(st.error, s.error) << s.line;
    EXPECT_EQ(st.step, s.step) << s.line;
    // The note and the bare array change no field, yet they are counted here like the others.
    EXPECT_EQ(sink.count("index"), ++events);  // one "index" event after every line
    EXPECT_EQ(sink.payloads("index").back(), index_state_text(st));
  }
  // Compared before the finished line below, while the desktop and the sink have seen the same
  // number of updates.
  EXPECT_EQ(desktop.shown().size(), events);
  on_helper_event(app(), json::parse(R"({"event":"finished","indexed":3})"));
  IndexState st = clone_index_state(app());
  EXPECT_EQ(st.last_indexed, 3u);
  EXPECT_EQ(st.error, std::nullopt);
  // A missing end time becomes 0 and fails the comparison.
  EXPECT_GT(st.finished_at.value_or(0), 1.6e9);
}

TEST_F(Jobs, AnIndexRunEndsIdleWithOneFinishedEvent) {
  struct Case {
    std::string script;
    std::optional<std::string> error;
    // These carry over between cases. The third case prints only an error, so its done of 1 is the
    // one left by the second; last_indexed stays 1 until a finished line brings 4, and the empty
    // output then leaves that 4.
    std::uint64_t done, last_indexed;
  } cases[] = {
      {"out {\"event\":\"started\",\"total\":2}\nout {\"event\":\"file\",\"done\":1,\"path\":\"/a\"}\n"
       "out plain text\nout {\"event\":\"finished\",\"indexed\":1}\n",
       std::nullopt, 1, 1},
      // A crash mid-run: the helper's own end is reported, the counts stay.
      {"out {\"event\":\"started\",\"total\":2}\nout {\"event\":\"file\",\"done\":1,\"path\":\"/a\"}\ncrash\n",
       "the helper stopped unexpectedly", 1, 1},
      {"out {\"event\":\"error\",\"error\":\"can't open the index\"}\nexit 1\n",
       "can't open the index", 1, 1},
      {"write {\"event\":\"finished\",\"indexed\":4}", std::nullopt, 1, 4},  // no final newline
      {"", "the helper stopped unexpectedly", 1, 4},  // empty output
  };
  for (const auto& c : cases) {
    script("index", c.script);
    run_index();
    IndexState st = clone_index_state(app());
    EXPECT_FALSE(st.running);
    EXPECT_EQ(st.phase, IndexPhase::idle);
    EXPECT_EQ(st.current, std::nullopt);
    EXPECT_EQ(st.error, c.error) << c.script;
    EXPECT_EQ(st.done, c.done) << c.script;
    EXPECT_EQ(st.last_indexed, c.last_indexed) << c.script;
    // Read with no further wait: the slot has to be empty by the time the finished event is out
    // and running is false.
    std::lock_guard<std::mutex> hold(app().index_run.lock);
    EXPECT_FALSE(app().index_run.job);
  }
  // Five cases, five events: a crash, a failing exit and empty output each count as one end, the
  // same as a finished line.
  EXPECT_EQ(sink.count("index-finished"), 5u);
  // The first event of a run shows it starting.
  auto first = json::parse(sink.payloads("index").front());
  // The first script prints no crawling line, so this phase comes from the start of the run
  // itself.
  EXPECT_EQ(first["running"], true);
  EXPECT_EQ(first["phase"], "crawling");
}

TEST_F(Jobs, AFullRunAskedForDuringARunFollowsIt) {
  // The first run blocks until it reads a line on its input, so the second request is sure to
  // arrive while it goes. The second run ends by itself.
  script("index", "control " + workers.file("control") + "\nout {\"event\":\"finished\"}\n", 1);
  script("index", "out {\"event\":\"finished\"}\n", 2);
  start_index_run(app(), std::nullopt);
  start_index_run(app(), std::nullopt);  // while the first goes: remembered
  EXPECT_TRUE(app().run_again);
  // The second worker's start mark is absent: the request only set run_again and started no
  // process.
  EXPECT_EQ(::access(workers.file("ran-index.2").c_str(), F_OK), -1);
  {
    // Held across the write, as the slot is emptied when the run ends and the pointer is used here
    // without a copy.
    std::lock_guard<std::mutex> hold(app().index_run.lock);
    write_helper_line(*app().index_run.job, "stop");
  }
  ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 2; }));
  // Left set, the flag would ask for a third run after the second.
  EXPECT_FALSE(app().run_again);
  EXPECT_EQ(testing::read_all(workers.file("control")), "stop\n");
}

TEST_F(Jobs, SpeedAndModelLinesGoToThePages) {
  script("speed", "out {\"event\":\"measuring\",\"device\":\"cpu\"}\n"
                  "out {\"speed\":{\"image\":2.5},\"event\":\"finished\"}\n");
  ASSERT_TRUE(start_job(app(), {"speed"}, app().speed_job, PumpKind::speed).ok());
  // Two lines alone are not enough: the slot must be empty as well, read under its lock, to know
  // that the job is over.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(app().speed_job.lock);
    return sink.count("speed") == 2 && !app().speed_job.job;
  }));
  // nlohmann::json writes object keys in sorted order, so "event" comes before "speed" here though
  // the script prints them the other way round.
  EXPECT_EQ(sink.payloads("speed"), (std::vector<std::string>{
                                        R"({"device":"cpu","event":"measuring"})",
                                        R"({"event":"finished","speed":{"image":2.5}})"}));

  // A download killed mid-way with the files on disk: the pump's own end,
  // then a full index run.
  script("model", "out {\"event\":\"progress\",\"file\":\"m\",\"done\":1,\"total\":2}\ncrash\n");
  script("index", "out {\"event\":\"finished\"}\n");
  ASSERT_TRUE(start_job(app(), {"model"}, app().model_job, PumpKind::model).ok());
  // Only the model job was started by the test. This event comes from the index run that follows
  // it, which can go because SetUp put the model files on disk.
  ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 1; }));
  EXPECT_EQ(sink.payloads("model"),
            (std::vector<std::string>{R"({"done":1,"event":"progress","file":"m","total":2})",
                                      R"({"error":"the helper stopped unexpectedly","event":"error"})"}));
}

TEST_F(Jobs, ControlLinesToAJobThatHasEndedAreIgnored) {
  // The worker gives up its input first and finishes later, so the run can still end normally
  // whatever is written to it.
  script("index", "close_stdin\nsleep 200\nout {\"event\":\"finished\"}\n");
  start_index_run(app(), std::nullopt);
  // A copy of the shared pointer keeps the job object alive after the end of the run empties the
  // slot.
  std::shared_ptr<RunningJob> job;
  {
    std::lock_guard<std::mutex> hold(app().index_run.lock);
    job = app().index_run.job;
  }
  ASSERT_TRUE(job);
  // Once the child has ended nobody reads the pipe, so the write below is sure to meet a broken
  // one. An unhandled SIGPIPE would kill the test process there.
  ASSERT_TRUE(eventually([&] { return job->child->ended(); }));
  write_helper_line(*job, "pause");  // broken pipe, quietly
  {
    std::lock_guard<std::mutex> hold(job->stdin_lock);
    job->stdin_pipe.reset();
  }
  write_helper_line(*job, "resume");  // no pipe at all
  // The run must still reach its usual end after both lost lines.
  ASSERT_TRUE(eventually([&] { return idle(); }));
}

}  // namespace
}  // namespace quenzo
