// The folder watcher on temporary trees: files written, renamed, moved in
// and deleted; folders created and filled, moved in with files and moved
// out; reads never reported; links never followed; a lost stretch of
// changes reported as a rescan.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "app/watcher/folder_watcher.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

// Collects reports under one lock, so a test can query them while the callback adds more. A closed
// gate holds the callback before it stores its report, which keeps the watcher from getting on
// with later ones.
class Recorder {
 public:
  WatchCallback callback() {
    // The callback keeps a pointer to this recorder, so the recorder must outlive the watcher that
    // holds it.
    return [this](const WatchReport& r) {
      std::unique_lock<std::mutex> hold(lock_);
      // The wait releases lock_ while it blocks, so count, close_gate and open_gate can still take
      // it.
      gate_wait_.wait(hold, [this] { return open_; });
      reports_.push_back(r);
    };
  }
  // Polls until the path turns up or the limit passes. Reports already stored count too, so a test
  // that waits for a second report of the same path has to call clear() first.
  bool saw(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return eventually([&] { return count(path) > 0; }, limit);
  }
  std::size_t count(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t n = 0;
    // Counts exact matches of the full path over reports of every kind.
    for (const auto& r : reports_)
      for (const auto& p : r.paths) n += p == path;
    return n;
  }
  // Looks once, without waiting; wrap it in eventually() when the report may still be on its way.
  bool saw_kind(WatchKind kind) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& r : reports_)
      if (r.kind == kind) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    reports_.clear();
  }
  void close_gate() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    gate_wait_.notify_all();
  }

 private:
  // Guards both open_ and reports_.
  std::mutex lock_;
  std::condition_variable gate_wait_;
  bool open_ = true;
  std::vector<WatchReport> reports_;
};

class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = FolderWatcher::create(recorder.callback());
    ASSERT_TRUE(made.ok());
    // Each test gets its own watcher and an empty root, so the watch count starts at 1.
    watcher = std::move(*made);
    root = tree.path() + "/root";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // Watched with a trailing slash, while the tests expect paths such as root + "/a.txt": the
    // slash must not show up doubled in the reports.
    ASSERT_TRUE(watcher->watch(root + "/").ok());
  }
  void TearDown() override {
    // The gate opens first, or a callback held at it could stay blocked while the watcher is
    // destroyed.
    recorder.open_gate();
    watcher.reset();
  }
  // A marker written last: once it is seen, everything before it was read.
  void sync() {
    // The rising number gives every marker a new path, so a report of an earlier marker cannot
    // satisfy the wait.
    std::string marker = root + "/marker-" + std::to_string(++markers_);
    write_file(marker, "m");
    ASSERT_TRUE(recorder.saw(marker));
  }
  static void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  // Only root, inside tree, is watched. Renames between it and outside are the moves in and out.
  TempDir tree, outside;
  std::string root;
  Recorder recorder;
  std::unique_ptr<FolderWatcher> watcher;
  int markers_ = 0;
};

TEST_F(Watching, FilesWrittenRenamedMovedInAndDeleted) {
  write_file(root + "/a.txt", "one");
  EXPECT_TRUE(recorder.saw(root + "/a.txt"));
  ASSERT_EQ(::rename((root + "/a.txt").c_str(), (root + "/b.txt").c_str()), 0);
  EXPECT_TRUE(recorder.saw(root + "/b.txt"));
  std::string from = outside.write("c.pdf", "pdf");
  ASSERT_EQ(::rename(from.c_str(), (root + "/c.pdf").c_str()), 0);
  EXPECT_TRUE(recorder.saw(root + "/c.pdf"));
  // The rename above already reported b.txt; without the clear, the wait after the unlink would
  // succeed at once.
  recorder.clear();
  ASSERT_EQ(::unlink((root + "/b.txt").c_str()), 0);
  EXPECT_TRUE(recorder.saw(root + "/b.txt"));
  EXPECT_TRUE(recorder.saw_kind(WatchKind::remove));
}

TEST_F(Watching, AFolderCreatedAndFilledIsWatchedAtOnce) {
  std::string sub = root + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  write_file(sub + "/x.txt", "x");  // maybe before its watch: found by the folder's read
  EXPECT_TRUE(recorder.saw(sub));
  EXPECT_TRUE(recorder.saw(sub + "/x.txt"));
  ASSERT_EQ(::mkdir((sub + "/deeper").c_str(), 0700), 0);
  write_file(sub + "/deeper/y.txt", "y");
  EXPECT_TRUE(recorder.saw(sub + "/deeper/y.txt"));
  // The root, sub and deeper: one watch for each folder, none for files.
  EXPECT_EQ(watcher->watch_count(), 3u);
  ASSERT_EQ(::unlink((sub + "/deeper/y.txt").c_str()), 0);
  ASSERT_EQ(::rmdir((sub + "/deeper").c_str()), 0);
  EXPECT_TRUE(recorder.saw(sub + "/deeper/y.txt"));
  // Polled, since the watch is dropped only once the watcher has handled the removal.
  EXPECT_TRUE(eventually([&] { return watcher->watch_count() == 2u; }));
}

TEST_F(Watching, AFolderMovedInBringsItsFilesAndIsWatched) {
  outside.write("album/one.jpg", "1");
  outside.write("album/trip/two.jpg", "2");
  // One rename moves the whole tree, and inotify tells only of the top folder. The files inside
  // raise no event of their own, so they must be found by reading the folders.
  ASSERT_EQ(::rename(outside.file("album").c_str(), (root + "/album").c_str()), 0);
  EXPECT_TRUE(recorder.saw(root + "/album"));
  EXPECT_TRUE(recorder.saw(root + "/album/one.jpg"));
  EXPECT_TRUE(recorder.saw(root + "/album/trip/two.jpg"));
  write_file(root + "/album/trip/three.jpg", "3");
  EXPECT_TRUE(recorder.saw(root + "/album/trip/three.jpg"));
  EXPECT_EQ(watcher->watch_count(), 3u);

  // Moved out again: its folders are no longer watched, nothing more comes.
  ASSERT_EQ(::rename((root + "/album").c_str(), outside.file("gone").c_str()), 0);
  // Both album and trip must lose their watches, which leaves the root's.
  EXPECT_TRUE(eventually([&] { return watcher->watch_count() == 1u; }));
  write_file(outside.file("gone/trip/four.jpg"), "4");
  // The counts of zero below mean something only after a later change has been seen.
  sync();
  EXPECT_EQ(recorder.count(outside.file("gone/trip/four.jpg")), 0u);
  EXPECT_EQ(recorder.count(root + "/album/trip/four.jpg"), 0u);
}

TEST_F(Watching, AFolderRenamedInsideTheTreeIsWatchedUnderItsNewName) {
  ASSERT_EQ(::mkdir((root + "/old").c_str(), 0700), 0);
  ASSERT_TRUE(recorder.saw(root + "/old"));
  ASSERT_EQ(::rename((root + "/old").c_str(), (root + "/new").c_str()), 0);
  ASSERT_TRUE(recorder.saw(root + "/new"));
  write_file(root + "/new/f.txt", "f");
  EXPECT_TRUE(recorder.saw(root + "/new/f.txt"));
  // An inotify watch stays with the folder through a rename, so a watcher that kept the old path
  // would report the file under it.
  EXPECT_EQ(recorder.count(root + "/old/f.txt"), 0u);
}

TEST_F(Watching, ReadsAreNeverReportedAndLinksNeverFollowed) {
  write_file(root + "/read-me.txt", "r");
  std::string away = outside.write("away/file.txt", "a");
  ASSERT_EQ(::symlink(outside.file("away").c_str(), (root + "/link").c_str()), 0);
  // Brings in the reports of creating the file and the link before they are cleared; a late one
  // would look like a report of the read.
  sync();
  recorder.clear();
  {
    int fd = ::open((root + "/read-me.txt").c_str(), O_RDONLY);
    char c;
    ASSERT_EQ(::read(fd, &c, 1), 1);
    ::close(fd);
  }
  write_file(outside.file("away/new.txt"), "n");
  sync();
  EXPECT_EQ(recorder.count(root + "/read-me.txt"), 0u);
  EXPECT_EQ(recorder.count(root + "/link/new.txt"), 0u);
  // The link to a folder got no watch; only the root has one.
  EXPECT_EQ(watcher->watch_count(), 1u);
}

TEST_F(Watching, AnOverflowingQueueIsReportedAsARescan) {
  recorder.close_gate();
  write_file(root + "/first", "1");  // the callback holds on to this one
  // Gives the callback time to reach the closed gate before the flood starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Used when the system's limit cannot be read.
  long most = 16384;
  if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    (void)std::fscanf(f, "%ld", &most);
    std::fclose(f);
  }
  // With a limit of 16384 this makes 20384 files. The names differ, so the kernel cannot merge
  // their events; once the queue is full it drops events and queues an overflow notice instead.
  for (long i = 0; i < most + 4000; ++i) {  // a batch already read is off the queue
    int fd = ::open((root + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
    ::close(fd);
  }
  recorder.open_gate();
  EXPECT_TRUE(eventually([&] { return recorder.saw_kind(WatchKind::rescan); }));
}

// Uses no fixture, since Watching already watches a root. A refused path, missing or a plain file,
// must leave no watch behind.
TEST(WatcherStart, ARootThatIsNoFolderIsRefused) {
  auto made = FolderWatcher::create([](const WatchReport&) {});
  ASSERT_TRUE(made.ok());
  TempDir t;
  EXPECT_FALSE((*made)->watch(t.path() + "/missing").ok());
  EXPECT_FALSE((*made)->watch(t.write("file", "x")).ok());
  EXPECT_EQ((*made)->watch_count(), 0u);
}

}  // namespace
}  // namespace quenzo::testing
