/*
 * Runs run_index_pass against a real database with a fake reader, and checks the JSON lines it
 * prints, the counters it returns and the rows it leaves. The fixture registers files through
 * upsert_file, captures stdout around a run and parses it, so a test can compare printed events
 * with stored state. A reader's outcome follows from the file's bytes and the pass, which lets one
 * run mix stored, partial and failed files. Stops are made through the job's flags, from inside a
 * reader or from another thread, and a crash by a forked child that opens the same database file.
 */
#include "core/index/run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "core/index/hash.h"
#include "core/index/in_flight.h"
#include "core/store/meta.h"
#include "tests/core/store/store_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;

// Each line must be a whole JSON value: json::parse throws on anything else, so a stray print
// during a run fails the test. Empty output gives an empty list.
std::vector<json> lines_of(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
  return lines;
}

std::vector<std::string> events_of(const std::vector<json>& lines) {
  std::vector<std::string> e;
  for (const auto& l : lines) e.push_back(l["event"]);
  return e;
}

Segment text_segment(const std::string& text, bool late = false) {
  Segment s;
  s.kind = SegmentKind::chunk;
  s.modality = Modality::text;
  s.text = text;
  s.excerpt = text;
  s.late = late;
  return s;
}

// Reads the test files by their content: "ok" stores one passage, "long"
// stops at the first-pass limit, "bad" fails, "deepbad" fails on reading on.
Result<FileResult> read_by_content(const IndexJob&, const FileRow& row, Pass pass) {
  std::string body = testing::read_all(row.path);
  FileResult r;
  if (body == "bad") return Error("cannot read").because("broken table");
  // Only the first pass enters here, so the branch below it is the deep pass alone. A partial
  // result does not return early: it falls through and carries its segments like a complete one.
  if (body == "deepbad" && pass == Pass::first) {
    r.partial = true;
    r.progress = 1;
  } else if (body == "deepbad") {
    return Error("page 2 unreadable");
  } else if (body == "long" && pass == Pass::first) {
    r.partial = true;
    r.progress = 30;
    // Given by the first pass only, so a test can see whether the second, which returns no info,
    // wipes it.
    r.info = {{"pages", 31}};
  } else if (body == "long") {
    // The deep pass returns just what lies past the first 30 pages, marked late, and not the
    // earlier segments again.
    r.segments.push_back(text_segment("page 31", true));
    return r;
  }
  // A default segment goes ahead of the text, so every reading that gets here yields two segments.
  Segment name;
  r.segments.push_back(name);
  r.segments.push_back(text_segment(body));
  return r;
}

class IndexRun : public ::testing::Test {
 protected:
  void SetUp() override { store_ = std::make_unique<Store>(testing::must_open(dir_.file("i.db"))); }

  // Registers the file as a scan would and returns its row id. The recorded size is the body's
  // true length, and the modification time is a fixed 1.0.
  std::int64_t add(const std::string& name, const std::string& body) {
    std::string path = dir_.write("files/" + name, body);
    ScannedFile f{path, dir_.file("files"), static_cast<std::int64_t>(body.size()), 1.0,
                  FileKind::doc};
    EXPECT_TRUE(upsert_file(*store_, f).ok());
    return file_by_path(*store_, path).value()->id;
  }
  FileRow row(std::int64_t id) { return *file_by_id(*store_, id).value(); }
  // A NULL error comes back as "", so a test can compare a row without an error to the empty
  // string.
  std::string error_of(std::int64_t id) {
    auto st = store_->prepare("SELECT coalesce(error, '') FROM files WHERE id = ?");
    EXPECT_TRUE(st->bind_all(id).ok());
    EXPECT_TRUE(st->step().value());
    return st->column_text(0).value();
  }
  std::vector<json> run(const IndexJob& job, const FileReader& read, RunCounters* out = nullptr) {
    ::testing::internal::CaptureStdout();
    auto r = run_index_pass(job, read);
    // The capture ends before anything is checked, otherwise gtest's own failure text would land
    // among the event lines. The counters are copied out only if the run succeeded.
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    if (r.ok() && out) *out = *r;
    return lines_of(text);
  }
  IndexJob job() {
    IndexJob j;
    j.store = store_.get();
    return j;
  }

  // Declared before the store, so it is destroyed after it: the connection closes while the folder
  // object still exists.
  testing::TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(IndexRun, NothingToDo) {
  auto lines = run(job(), read_by_content);
  ASSERT_EQ(events_of(lines), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(lines[0]["total"], 0);
  EXPECT_EQ(lines[1]["indexed"], 0);
  EXPECT_EQ(lines[1]["failed"], 0);
  EXPECT_EQ(lines[1]["stopped"], false);
  // Holds only if the number was printed as a float, so even a run of no length must not print a
  // bare 0.
  EXPECT_TRUE(lines[1]["seconds"].is_number_float());
}

TEST_F(IndexRun, BothPassesStoreFailAndDeepen) {
  std::int64_t ok = add("a.txt", "ok"), bad = add("b.txt", "bad"), lng = add("c.pdf", "long"),
               deepbad = add("d.pdf", "deepbad");
  RunCounters c;
  auto lines = run(job(), read_by_content, &c);
  // First pass: a.txt is stored, b.txt fails, and c.pdf and d.pdf count as "file" although they
  // are partial. The deepening pass takes up just those two: c.pdf is completed and d.pdf fails.
  ASSERT_EQ(events_of(lines), (std::vector<std::string>{"started", "file", "failed", "file", "file",
                                                        "deepening", "file", "failed", "finished"}));
  EXPECT_EQ(lines[0]["total"], 4);
  EXPECT_EQ(lines[1]["done"], 1);
  EXPECT_EQ(lines[1]["total"], 4);
  EXPECT_EQ(lines[1]["segments"], 2);
  EXPECT_EQ(lines[1]["kind"], "doc");
  EXPECT_EQ(lines[2]["error"], "cannot read: broken table");
  EXPECT_EQ(lines[5]["total"], 2);
  EXPECT_EQ(lines[6]["done"], 1);  // counted afresh in the deepening pass
  EXPECT_EQ(lines[6]["total"], 2);
  EXPECT_EQ(lines[7]["error"], "page 2 unreadable");
  // Three files from the first pass and one from deepening make 4, so c.pdf is counted twice. The
  // two failures are b.txt and d.pdf's second reading.
  EXPECT_EQ(c.indexed, 4u);
  EXPECT_EQ(c.failed, 2u);
  EXPECT_FALSE(c.stopped);

  EXPECT_EQ(row(ok).state, FileState::done);
  EXPECT_EQ(row(bad).state, FileState::failed);
  EXPECT_EQ(error_of(bad), "cannot read: broken table");
  EXPECT_EQ(row(lng).state, FileState::done);
  // Completing the file clears the 30 that the first pass had stored.
  EXPECT_EQ(row(lng).progress, 0);
  EXPECT_EQ(row(lng).info["pages"], 31);  // first-pass info kept under the second
  EXPECT_EQ(row(deepbad).state, FileState::done);  // keeps its first reading
  EXPECT_EQ(error_of(deepbad), "page 2 unreadable");
  // Two from the first reading, one appended late by the second.
  const std::string of_lng = "SELECT count(*) FROM segments WHERE file = " + std::to_string(lng);
  EXPECT_EQ(testing::sql_int(*store_, of_lng), 3);
  EXPECT_EQ(testing::sql_int(*store_, of_lng + " AND late = 1"), 1);
  // The content hash is stored by the first pass.
  auto st = store_->prepare("SELECT hash FROM files WHERE id = ?");
  ASSERT_TRUE(st->bind_all(ok).ok());
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_text(0).value(), content_hash(row(ok).path, 2).value());

  // A second run finds nothing to do.
  auto again = run(job(), read_by_content);
  // No "failed" line appears: b.txt stays failed and is not tried again, nor is d.pdf deepened a
  // second time.
  EXPECT_EQ(events_of(again), (std::vector<std::string>{"started", "finished"}));
}

// A reading's steps become "step" lines of the file in hand, no closer
// together than the job says: a file read quicker than that prints none.
TEST_F(IndexRun, AReadingsStepsArePrintedAtTheirPace) {
  auto stepping = [](const IndexJob& j, const FileRow& row, Pass pass) -> Result<FileResult> {
    for (int i = 1; i <= 4; ++i) {
      // Four steps of 30 ms take about 120 ms: far under the one-minute pace, which prints none,
      // while a pace of 0 prints all four.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      j.report(i, 4);
    }
    return read_by_content(j, row, pass);
  };
  struct Case {
    std::chrono::milliseconds every;
    std::vector<std::int64_t> done;  // of the step lines
  } cases[] = {{std::chrono::milliseconds(0), {1, 2, 3, 4}}, {std::chrono::minutes(1), {}}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs a new file, because the one before is done and would not be read again.
    std::int64_t id = add("s" + std::to_string(n++) + ".txt", "ok");
    IndexJob j = job();
    j.step_every = c.every;
    std::vector<std::int64_t> done;
    for (const json& l : run(j, stepping)) {
      if (l["event"] != "step") continue;
      // Compares the whole object, so an extra or missing key fails. The "done" value is copied
      // from the line itself and checked as a sequence after the loop.
      EXPECT_EQ(l, json({{"event", "step"}, {"path", row(id).path}, {"kind", "doc"}, {"done", l["done"]}, {"total", 4}}));
      done.push_back(l["done"]);
    }
    EXPECT_EQ(done, c.done) << c.every.count();
  }
}

TEST_F(IndexRun, StopMidFileIsNotAFailure) {
  std::int64_t first = add("a.txt", "ok"), cut = add("b.txt", "ok"), later = add("c.txt", "ok");
  IndexJob j = job();
  FileReader read = [&](const IndexJob& jb, const FileRow& r, Pass p) -> Result<FileResult> {
    if (r.id == cut) {
      // The flag is set before the error is returned; that flag is what separates this error from
      // a real failure, which would be counted and stored.
      jb.stop->store(true);  // as the control reader does when "stop" arrives
      return Error("stopped");
    }
    return read_by_content(jb, r, p);
  };
  RunCounters c;
  auto lines = run(j, read, &c);
  EXPECT_EQ(events_of(lines), (std::vector<std::string>{"started", "file", "finished"}));
  EXPECT_EQ(c.failed, 0u);
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(row(first).state, FileState::done);
  // The cut file keeps its pending state and gets no error text, so a later run can read it from
  // the start.
  EXPECT_EQ(row(cut).state, FileState::pending);
  EXPECT_EQ(error_of(cut), "");
  EXPECT_EQ(row(later).state, FileState::pending);
  EXPECT_FALSE(get_meta(*store_, kInFlightKey).value().has_value());
}

TEST_F(IndexRun, StopDuringDeepeningLeavesFilePartial) {
  std::int64_t lng = add("c.pdf", "long");
  FileReader read = [&](const IndexJob& jb, const FileRow& r, Pass p) -> Result<FileResult> {
    // The first pass runs normally and stores a partial row at 30; only the second reading is cut
    // short, and that row must survive it.
    if (p == Pass::deep) {
      jb.stop->store(true);
      return Error("stopped");
    }
    return read_by_content(jb, r, p);
  };
  RunCounters c;
  run(job(), read, &c);
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.failed, 0u);
  EXPECT_EQ(row(lng).state, FileState::partial);
  EXPECT_EQ(row(lng).progress, 30);
}

TEST_F(IndexRun, StopWhilePausedReadsNothing) {
  std::int64_t id = add("a.txt", "ok");
  IndexJob j = job();
  j.pause->store(true);
  // The run starts paused and can end only through this thread. Whether stop is set before or
  // during the wait, the result is the same: no file is read.
  std::thread stopper([flag = j.stop] { flag->store(true); });
  RunCounters c;
  auto lines = run(j, read_by_content, &c);
  // Joined before the checks, since destroying a joinable std::thread terminates the process.
  stopper.join();
  EXPECT_EQ(events_of(lines), (std::vector<std::string>{"started", "finished"}));
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(row(id).state, FileState::pending);
}

TEST_F(IndexRun, ReaderThatKillsTheProcessFailsTheFileNextRun) {
  std::int64_t fatal = add("a.txt", "ok"), fine = add("b.txt", "ok");
  std::string db = dir_.file("i.db");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens its own connection and dies inside the reading.
    Store s = testing::must_open(db);
    // SQLite connections must not be carried across a fork, so the child uses this store and
    // leaves the fixture's alone.
    IndexJob j;
    j.store = &s;
    FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    (void)run_index_pass(j, [&](const IndexJob&, const FileRow& r, Pass) -> Result<FileResult> {
      if (r.id == fatal) std::abort();
      return FileResult{};
    });
    // Reached only if the reader did not abort. _exit keeps the child from going on into the
    // parent's test code and teardown, and the WIFSIGNALED check then fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The crash itself changes no state; the failure is recorded by the next run.
  EXPECT_EQ(row(fatal).state, FileState::pending);

  RunCounters c;
  auto lines = run(job(), read_by_content, &c);
  EXPECT_EQ(row(fatal).state, FileState::failed);
  EXPECT_EQ(error_of(fatal), kCrashedText);
  EXPECT_EQ(row(fine).state, FileState::done);
  // The crashed file is already failed when the total is taken, so only b.txt is counted.
  EXPECT_EQ(lines[0]["total"], 1);
  EXPECT_FALSE(get_meta(*store_, kInFlightKey).value().has_value());
}

}  // namespace
}  // namespace quenzo
