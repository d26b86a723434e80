// Files whose time moved: sync_scan and upsert_file, lent the index's content
// hash, leave a done file with the same bytes as it is (new time, same rows),
// and every other file goes to the real index run, with the real reader and
// the tiny engine, to be read again. A counting reader tells which were read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "core/index/index_file.h"
#include "core/index/hash.h"
#include "core/index/run.h"
#include "core/store/file_table.h"
#include "embed/embedder.h"
#include "tests/core/index/time_moved_cases.h"
#include "tests/core/store/store_fixture.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::tiny_embedder;

using testing::sql_int;
using testing::sql_text;

const std::string kWords = "The harbour was quiet that morning and the boats rocked gently.\n";
constexpr time_t kBefore = 1'700'000'000, kAfter = kBefore + 100;

void set_mtime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class TimeMoved : public ::testing::Test {
 protected:
  std::string add(const std::string& name, const std::string& body) {
    std::string path = dir_.write("files/" + name, body);
    set_mtime(path, kBefore);
    return path;
  }
  ScannedFile scanned(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return ScannedFile{path, root_, static_cast<std::int64_t>(st.st_size),
                       static_cast<double>(st.st_mtim.tv_sec), FileKind::doc};
  }
  std::vector<ScannedFile> scan(const std::vector<std::string>& paths) {
    std::vector<ScannedFile> files;
    for (const std::string& p : paths) files.push_back(scanned(p));
    return files;
  }
  // Runs both passes with the real reader; gives the paths it was handed.
  std::vector<std::string> index(const std::function<void(const FileRow&)>& after_read = nullptr) {
    std::vector<std::string> read;
    FileReader counting = [&](const IndexJob& job, const FileRow& row, Pass pass) {
      read.push_back(row.path);
      Result<FileResult> r = index_file(job, row, pass);
      if (after_read) after_read(row);
      return r;
    };
    IndexJob job;
    job.store = &store_;
    job.embedder = &tiny_embedder();
    ::testing::internal::CaptureStdout();
    auto run = run_index_pass(job, counting);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error().text());
    return read;
  }
  std::string where(const std::string& path) {
    return " WHERE id = " + std::to_string(file_by_path(store_, path).value().value().id);
  }
  // The rows a reading writes anew: segment ids with their full-text rows.
  std::string contents(const std::string& path) {
    std::string w = where(path);
    return sql_text(store_, "SELECT group_concat(s.id || ':' || f.original, ' ') FROM segments s JOIN fts f ON "
                            "f.rowid = s.id WHERE s.file = (SELECT id FROM files" + w + ")");
  }

  void table(bool by_sync);

  testing::TempDir dir_;
  std::string root_ = dir_.file("files");
  Store store_ = testing::must_open(dir_.file("i.db"));
};

void TimeMoved::table(bool by_sync) {
  const auto& cases = testing::kTimeMovedCases;
  std::map<std::string, std::string> path_of;
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(path_of[c.name] = add(std::string(c.name) + ".txt", kWords + c.name));
  ASSERT_TRUE(sync_scan(store_, {}, scan(paths), true, {}, content_hash).ok());
  ASSERT_EQ(index().size(), paths.size());

  std::map<std::string, std::string> before;
  for (const auto& c : cases) {
    const std::string& path = path_of[c.name];
    ASSERT_EQ(sql_int(store_, "SELECT hash IS NOT NULL AND state = 'done' FROM files" + where(path)), 1);
    if (*c.stored) testing::sql_exec(store_, c.stored + where(path));
    before[c.name] = contents(path);
    testing::change_moved_file(path, c.change, kWords);
    set_mtime(path, kAfter);
  }

  std::int64_t reset = 0;
  if (by_sync) {
    auto synced = sync_scan(store_, {}, scan(paths), true, {}, content_hash);
    ASSERT_TRUE(synced.ok()) << synced.error().text();
    reset = synced->changed;
  } else {
    for (const std::string& p : paths) {
      auto up = upsert_file(store_, scanned(p), content_hash);
      ASSERT_TRUE(up.ok()) << up.error().text();
      reset += *up;
    }
  }
  std::set<std::string> expected;
  for (const auto& c : cases)
    if (c.read_again) expected.insert(path_of[c.name]);
  EXPECT_EQ(reset, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(sql_int(store_, "SELECT count(*) FROM files WHERE state = 'done'"), 1);

  std::vector<std::string> read = index();
  EXPECT_EQ(std::set<std::string>(read.begin(), read.end()), expected);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& path = path_of[c.name];
    EXPECT_EQ(file_by_path(store_, path).value()->state, FileState::done);
    EXPECT_EQ(file_by_path(store_, path).value()->mtime, static_cast<double>(kAfter));
    if (!c.read_again) {
      EXPECT_EQ(contents(path), before[c.name]);
    }
  }
}

TEST_F(TimeMoved, SyncKeepsOnlyADoneFileWithItsBytes) { table(true); }

TEST_F(TimeMoved, UpsertKeepsOnlyADoneFileWithItsBytes) { table(false); }

// Rewritten (same size) after its reading but before the run stored it: the
// stored hash must not be the new bytes', or the rows of the old ones would
// be kept for good at the next moved time.
TEST_F(TimeMoved, AFileRewrittenRightAfterItsReadingIsReadAgain) {
  const std::string path = add("note.txt", kWords);
  ASSERT_TRUE(sync_scan(store_, {}, scan({path}), true, {}, content_hash).ok());
  ASSERT_EQ(index([](const FileRow& row) { testing::change_moved_file(row.path, testing::Moved::bytes, ""); }).size(), 1u);
  const std::string first = contents(path);
  set_mtime(path, kAfter);

  auto synced = sync_scan(store_, {}, scan({path}), true, {}, content_hash);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_EQ(synced->changed, 1);
  EXPECT_EQ(index(), std::vector<std::string>{path});
  EXPECT_NE(contents(path), first);
}

// Another writer (a touch run of its own) brings the row up to date while
// the sync hashes its file: the sync leaves the row as that writer left it.
TEST_F(TimeMoved, ARowChangedWhileItsFileIsHashedIsLeftToItsWriter) {
  const std::string path = add("note.txt", kWords);
  ASSERT_TRUE(sync_scan(store_, {}, scan({path}), true, {}, content_hash).ok());
  ASSERT_EQ(index().size(), 1u);
  set_mtime(path, kAfter);
  ScannedFile later = scanned(path);
  later.mtime = kAfter + 50;
  later.size += 1;
  Store other = testing::must_open(dir_.file("i.db"));
  ContentHasher hash_while_another_writes = [&](const std::string& p, std::int64_t size) {
    EXPECT_TRUE(upsert_file(other, later).value());
    return content_hash(p, size);
  };
  auto synced = sync_scan(store_, {}, scan({path}), true, {}, hash_while_another_writes);
  ASSERT_TRUE(synced.ok()) << synced.error().text();
  EXPECT_EQ(synced->changed, 0);
  FileRow row = file_by_path(store_, path).value().value();
  EXPECT_EQ(row.state, FileState::pending);
  EXPECT_EQ(row.mtime, kAfter + 50.0);
  EXPECT_EQ(row.size, later.size);
}

}  // namespace
}  // namespace quenzo
