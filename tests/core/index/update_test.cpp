// update_index over a real folder and index database: the order of its
// steps as the hooks and passes see it, how each step ends it, and what a
// touch run's paths do to the stored rows.
#include "core/index/update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/core/store/store_fixture.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;

const std::string kWords = "The harbour was quiet that morning and the boats rocked gently.\n";

// Gathers what the hooks, side passes and reader do in one list, steps_, so that a test can
// compare the order across all three. The job, store and folder are members, which lets a test run
// several updates over the same rows.
class IndexUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<Store>(testing::must_open(dir_.file("i.db")));
    root_ = dir_.file("docs");
    // Created even when a test writes no file, so that the walk finds an empty root and not a
    // missing one.
    fs::create_directories(root_);
    job_.store = store_.get();
  }

  // Every step told to the hooks, the passes and the reader, in order.
  UpdateHooks recording_hooks() {
    UpdateHooks h;
    h.walking = [this] { steps_.push_back("walking"); };
    h.synced = [this](const Scan& scan, const SyncCounts& synced) {
      steps_.push_back("synced " + std::to_string(scan.files.size()) + " added " +
                       std::to_string(synced.added) + " removed " + std::to_string(synced.removed));
    };
    h.pass_failed = [this](const std::string& pass, const Error& e) {
      steps_.push_back("note " + pass + ": " + e.text());
    };
    h.open_engine = [this]() -> Result<Embedder> {
      steps_.push_back("engine");
      // Looked up when the engine is opened, not when the hooks are built, so a test sets
      // engine_failure_ at any time before the update.
      if (engine_failure_) return Error(*engine_failure_);
      return Embedder{};  // the reader below embeds nothing
    };
    h.marks_settled = [this] { steps_.push_back("settled"); };
    return h;
  }
  SidePass pass(const std::string& name, bool optional, std::optional<std::string> failure = {}) {
    return {name, optional, [this, name, failure](Store&, const std::atomic<bool>&) -> Status {
              // Recorded before the failure is returned, so a failing pass still shows among the
              // steps. Its error text joins both parts: "no model" becomes "no model: cause".
              steps_.push_back("pass " + name);
              if (failure) return Error(*failure).because("cause");
              return {};
            }};
  }
  // An update with no touched paths, which walks the root. It has no side passes until a test adds
  // them, and its reader gives one default segment for each file, enough for the row to become
  // done.
  IndexUpdate every_root() {
    IndexUpdate u;
    u.roots = {{root_, {}}};
    u.trusted = true;
    u.read = [this](const IndexJob&, const FileRow& row, Pass) -> Result<FileResult> {
      steps_.push_back("read " + fs::path(row.path).filename().string());
      FileResult r;
      r.segments.push_back(Segment{});
      return r;
    };
    return u;
  }
  // The event lines are captured only to keep the test output quiet; the checks rest on steps_,
  // the result and the rows.
  Result<UpdateEnd> update(const IndexUpdate& u) {
    ::testing::internal::CaptureStdout();
    auto end = update_index(job_, u, recording_hooks());
    (void)::testing::internal::GetCapturedStdout();
    return end;
  }
  // Gives "none" both for a path without a row and for a failed lookup.
  std::string state_of(const std::string& path) {
    auto row = file_by_path(*store_, path);
    return row.ok() && row->has_value() ? std::string(file_state_name((*row)->state)) : "none";
  }

  testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::string root_;
  IndexJob job_;
  std::vector<std::string> steps_;
  std::optional<std::string> engine_failure_;
};

using Steps = std::vector<std::string>;

TEST_F(IndexUpdateTest, WalksSyncsRunsThePassesThenReads) {
  dir_.write("docs/a.txt", kWords);
  IndexUpdate u = every_root();
  // The middle pass fails but is optional, so it leaves a note and "speech" still runs. A required
  // pass that fails ends the update, as the next test shows.
  u.passes = {pass("looks", false), pass("faces", true, "no model"), pass("speech", true)};
  auto end = update(u);
  ASSERT_TRUE(end.ok()) << end.error().text();
  EXPECT_EQ(*end, UpdateEnd::read);
  // The engine is opened only after every side pass has run, and the marks are settled between
  // that and the first reading.
  EXPECT_EQ(steps_, (Steps{"walking", "synced 1 added 1 removed 0", "pass looks", "pass faces",
                           "note faces: no model: cause", "pass speech", "engine", "settled",
                           "read a.txt"}));
  EXPECT_EQ(state_of(root_ + "/a.txt"), "done");
  EXPECT_EQ(job_.embedder, nullptr);  // the engine was the run's alone
}

// Each way an update ends before it reads, with the steps taken up to there.
TEST_F(IndexUpdateTest, EndsBeforeReading) {
  // The steps show how far each case gets: without pending files the engine is never opened, and a
  // stop already set ends the update right after "walking", before the sync is reported.
  struct Case {
    const char* name;
    bool with_file, stop, looks_fails, engine_fails;
    std::optional<UpdateEnd> end;  // none: the update fails
    Steps steps;
  } cases[] = {
      {"nothing pending", false, false, false, false, UpdateEnd::nothing_to_read,
       {"walking", "synced 0 added 0 removed 0", "pass looks", "pass faces"}},
      {"stopped in the walk", true, true, false, false, UpdateEnd::stopped_in_walk, {"walking"}},
      {"a required pass fails", true, false, true, false, std::nullopt,
       {"walking", "synced 1 added 1 removed 0", "pass looks"}},
      {"the engine fails", true, false, false, true, std::nullopt,
       {"walking", "synced 1 added 1 removed 0", "pass looks", "pass faces", "engine"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a database of its own, case1.db, case2.db and so on, so no row carries over
    // from the one before.
    store_ = std::make_unique<Store>(testing::must_open(dir_.file("case" + std::to_string(++run) + ".db")));
    // A new job drops the stop flag the previous case may have set; its store pointer must then be
    // set again, to the new store.
    job_ = IndexJob{};
    job_.store = store_.get();
    steps_.clear();
    fs::remove_all(root_);
    fs::create_directories(root_);
    if (c.with_file) dir_.write("docs/a.txt", kWords);
    job_.stop->store(c.stop);
    engine_failure_.reset();
    if (c.engine_fails) engine_failure_ = "no engine";
    IndexUpdate u = every_root();
    u.passes = {pass("looks", false, c.looks_fails ? std::optional<std::string>("broken") : std::nullopt),
                pass("faces", true)};
    auto end = update(u);
    EXPECT_EQ(steps_, c.steps);
    if (c.end) {
      ASSERT_TRUE(end.ok()) << end.error().text();
      EXPECT_EQ(*end, *c.end);
    } else {
      // A failed update does not undo the sync: in both failing cases a.txt keeps its row, still
      // pending, as the check below expects.
      ASSERT_FALSE(end.ok());
      // A required pass's error comes back as it is, without the pass name that the note for an
      // optional one carries.
      EXPECT_EQ(end.error().text(), c.looks_fails ? "broken: cause" : "no engine");
    }
    // A stopped walk applies nothing.
    EXPECT_EQ(state_of(root_ + "/a.txt"), !c.with_file || c.stop ? "none" : "pending");
  }
}

TEST_F(IndexUpdateTest, TouchedPathsChangeOnlyTheirRows) {
  for (const char* name : {"kept.txt", "deleted.txt", "trip/one.txt", "trip/two.txt", "old/moved.txt"})
    dir_.write(std::string("docs/") + name, kWords);
  // Indexes all five files first, so that the touch run has done rows to remove or to leave alone.
  ASSERT_TRUE(update(every_root()).ok());
  ASSERT_EQ(state_of(root_ + "/old/moved.txt"), "done");

  fs::remove(root_ + "/deleted.txt");
  fs::remove_all(root_ + "/trip");
  dir_.write("docs/new.txt", kWords);
  // Left out of the touched paths at first, so it must stay without a row until its folder is
  // touched further down.
  dir_.write("docs/later/unseen.txt", kWords);
  steps_.clear();
  IndexUpdate touch = every_root();
  touch.roots = {{root_, {"old"}}};  // its folder now excluded
  // One path of each sort: a deleted file, a deleted folder whose two rows must both go, a new
  // file, and a file still on disk but under the excluded folder, which loses its row too.
  touch.touched = {root_ + "/deleted.txt", root_ + "/trip", root_ + "/new.txt", root_ + "/old/moved.txt"};
  auto end = update(touch);
  ASSERT_TRUE(end.ok()) << end.error().text();
  EXPECT_EQ(steps_, (Steps{"engine", "settled", "read new.txt"}));  // no walk, told nothing
  for (const char* gone : {"deleted.txt", "trip/one.txt", "trip/two.txt", "old/moved.txt"})
    EXPECT_EQ(state_of(root_ + "/" + gone), "none") << gone;
  EXPECT_EQ(state_of(root_ + "/new.txt"), "done");
  // Was not among the paths, so its row stays done, and the steps above show it was not read
  // again.
  EXPECT_EQ(state_of(root_ + "/kept.txt"), "done");
  EXPECT_EQ(state_of(root_ + "/later/unseen.txt"), "none");

  // A folder among the paths walks every root, silently.
  steps_.clear();
  touch.touched = {root_ + "/later"};
  end = update(touch);
  ASSERT_TRUE(end.ok()) << end.error().text();
  // The walk covers the whole root, yet only the file without a row is read; the unchanged ones
  // are left as they are.
  EXPECT_EQ(steps_, (Steps{"engine", "settled", "read unseen.txt"}));
  EXPECT_EQ(state_of(root_ + "/later/unseen.txt"), "done");
}

}  // namespace
}  // namespace quenzo
