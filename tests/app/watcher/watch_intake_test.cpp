// The watcher's reports into App's pending changes: names left out, reads
// and failures dropped, the last-change time, and a rescan asking for a
// full run.
#include <gtest/gtest.h>

#include "app/watcher/watch_intake.h"
#include "tests/app/app_fixture.h"

namespace quenzo::testing {
namespace {

// Copies App's pending changes out under changes_lock, so the checks compare a snapshot.
class Intake : public AppTest {
 protected:
  std::set<std::string> pending() {
    std::lock_guard<std::mutex> hold(app().changes_lock);
    return app().changes.paths;
  }
  std::chrono::steady_clock::time_point last() {
    std::lock_guard<std::mutex> hold(app().changes_lock);
    return app().changes.last_change;
  }
};

TEST_F(Intake, NamesAreLeftOutCaseSensitively) {
  // Only the last name counts: "~$" must start it, ".tmp" or ".crdownload" must end it, in that
  // case. A trailing slash is passed over, and bytes that are not UTF-8 do not upset the match.
  struct Case {
    const char* path;
    bool ignored;
  } cases[] = {
      {"/r/~$report.docx", true}, {"/r/notes.tmp", true}, {"/r/file.zip.crdownload", true},
      {"/r/photo.TMP", false}, {"/r/a~$b", false}, {"/r/x.tmp/", true}, {"/r/tmp", false},
      {"/r/.tmp", true}, {"/", false}, {"/r/\xff.tmp", true}, {"/r/\xff~$", false},
      {"/r/File.CRDOWNLOAD", false}, {"/r/photo.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(change_is_ignored(c.path), c.ignored) << c.path;
}

TEST_F(Intake, CountedReportsAddTheirPathsAndMoveTheTime) {
  auto start = last();
  // Neither a read nor a failed report may add a path or move the time.
  on_watch_event(app(), {false, WatchKind::access, {"/r/read.jpg"}});
  on_watch_event(app(), {true, WatchKind::modify, {"/r/failed.jpg"}});
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(last(), start);

  // Ignored names add no path, yet the report still moves the time.
  on_watch_event(app(), {false, WatchKind::modify, {"/r/~$report.docx", "/r/notes.tmp"}});
  EXPECT_TRUE(pending().empty());
  auto after_skipped = last();
  EXPECT_GT(after_skipped, start);

  // The paths are a set, so five reports of one file leave a single entry.
  for (int i = 0; i < 5; ++i) on_watch_event(app(), {false, WatchKind::modify, {"/r/photo.TMP"}});
  on_watch_event(app(), {false, WatchKind::other, {}});
  on_watch_event(app(), {false, WatchKind::remove, {"/r/gone", "/r/\xff\xfe.png"}});
  EXPECT_EQ(pending(), (std::set<std::string>{"/r/photo.TMP", "/r/gone", "/r/\xff\xfe.png"}));
  EXPECT_GT(last(), after_skipped);
}

TEST_F(Intake, ARescanAsksForAFullRun) {
  {
    std::lock_guard<std::mutex> hold(app().index_status_lock);
    // With a run marked as going, the request shows up in run_again.
    app().index_status.running = true;  // a run goes: the full run follows it
  }
  on_watch_event(app(), {false, WatchKind::rescan, {}});
  EXPECT_TRUE(app().run_again.load());
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace quenzo::testing
