// The index and touch commands run as the real worker program over a folder
// made here, with the real engine on the tiny random-weight model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/store/file_table.h"
#include "core/store/store.h"
#include "platform/process/process.h"
#include "tests/core/index/time_moved_cases.h"
#include "tests/support/image_maker.h"
#include "tests/support/long_paths.h"
#include "tests/support/media_maker.h"
#include "tests/support/onnx_maker.h"
#include "tests/support/output_lines.h"
#include "tests/support/passages.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

namespace quenzo {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kWords = "The harbour was quiet that morning and the boats rocked gently.\n";

class IndexCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::make_tiny_models(home_.file("models")).ok());
    root_ = home_.file("docs");
    home_.write("docs/notes.txt", kWords);
    home_.write("docs/trips/beach_day.md", kWords + kWords);
    home_.write("docs/.hidden/secret.txt", kWords);
    home_.write("docs/passwords.txt", kWords);
    // Big enough in bytes for the walk's least picture size.
    testing::write_jpeg(root_ + "/photo.jpg", testing::photo_like(640, 480), 95);
    config_ = home_.write("config.json", json({{"roots", {{{"path", root_}, {"exclude", json::array()}}}}}).dump());
    db_ = home_.file("index.db");
  }

  struct Out {
    std::vector<json> lines;
    ExitStatus status;
  };
  Out helper(std::vector<std::string> args, const std::string& input = "", bool pipe_input = false,
             std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), QUENZO_HELPER_PATH);
    ChildOptions o;
    o.env = {{"QUENZO_HOME", home_.file("home")}, {"QUENZO_MODELS", home_.file("models")}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.input_pipe = pipe_input;
    auto child = ChildProcess::start(args, o);
    EXPECT_TRUE(child.ok());
    if (!child.ok()) return {};
    if (pipe_input) {
      EXPECT_TRUE(child->write_input(input).ok());
      child->close_input();
    }
    Out out;
    std::istringstream text(child->read_all().value());
    for (std::string l; std::getline(text, l);) out.lines.push_back(json::parse(l));
    out.status = child->wait().value();
    return out;
  }
  static std::vector<std::string> events(const Out& o) {
    std::vector<std::string> e;
    for (const auto& l : o.lines) e.push_back(l["event"]);
    return e;
  }
  std::vector<std::string> stored_paths() {
    auto store = open_store(db_);
    std::vector<std::string> paths;
    auto st = store->prepare("SELECT path FROM files ORDER BY path");
    while (st.ok() && st->step().value()) paths.push_back(st->column_text(0).value());
    return paths;
  }
  std::string config_with(const json& roots) {
    return home_.write("config.json", json({{"roots", roots}}).dump());
  }
  std::string state_of(const std::string& path) { return state_of_in(db_, path); }
  static std::string state_of_in(const std::string& db, const std::string& path) {
    auto store = open_store(db);
    auto row = file_by_path(*store, path);
    return row.ok() && row->has_value() ? std::string(file_state_name((*row)->state)) : "none";
  }

  // What a re-reading would replace, and the time the row holds.
  struct Stored {
    std::string state, segments, fulltext;
    double mtime = 0, indexed_at = 0;
  };
  Stored stored(const std::string& path) {
    auto store = open_store(db_);
    Stored got;
    auto row = store->prepare("SELECT id, state, mtime, coalesce(indexed_at, 0) FROM files WHERE path = ?");
    if (!row.ok() || !row->bind_all(path).ok() || !row->step().value()) return got;
    std::int64_t id = row->column_int64(0).value();
    got.state = row->column_text(1).value();
    got.mtime = row->column_double(2).value();
    got.indexed_at = row->column_double(3).value();
    auto ids = [&](const std::string& sql) {
      auto st = store->prepare(sql);
      std::string list;
      if (!st.ok() || !st->bind_all(id).ok()) return list;
      while (st->step().value()) list += std::to_string(st->column_int64(0).value()) + " ";
      return list;
    };
    got.segments = ids("SELECT id FROM segments WHERE file = ? ORDER BY id");
    got.fulltext = ids("SELECT rowid FROM fts WHERE rowid IN (SELECT id FROM segments WHERE file = ?) ORDER BY rowid");
    return got;
  }
  void sql(const std::string& statement, const std::string& path) {
    auto store = open_store(db_);
    auto st = store->prepare(statement);
    ASSERT_TRUE(st.ok()) << statement;
    ASSERT_TRUE(st->execute(path).ok()) << statement;
  }
  static void set_mtime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // The paths of the run's "file" and "failed" lines: the files it read.
  static std::set<std::string> read_paths(const Out& o) {
    std::set<std::string> paths;
    for (const auto& l : o.lines)
      if (l["event"] == "file" || l["event"] == "failed") paths.insert(l["path"].get<std::string>());
    return paths;
  }

  // One file per case, indexed, then put in the case's stored state and
  // changed on disk; `road` ("touch" with the case paths, or "index") brings
  // them in. Only a done file whose bytes are the same is left unread.
  void touched_files_table(const std::string& road);

  testing::TempDir home_;
  std::string root_, config_, db_;
};

void IndexCommand::touched_files_table(const std::string& road) {
  const time_t before = 1'700'000'000, after = before + 100;
  const auto& cases = testing::kTimeMovedCases;
  std::map<std::string, std::string> path_of;
  for (const auto& c : cases) {
    path_of[c.name] = home_.write(std::string("docs/case_") + c.name + ".txt", kWords + c.name + "\n");
    set_mtime(path_of[c.name], before);
  }
  ASSERT_EQ(helper({"index", "--config", config_, "--db", db_, "--detached"}).status.code, 0);
  std::map<std::string, Stored> first;
  for (const auto& c : cases) {
    const std::string& path = path_of[c.name];
    ASSERT_EQ(stored(path).state, "done") << c.name;
    ASSERT_NE(stored(path).segments, "") << c.name;
    if (*c.stored) sql(std::string(c.stored) + " WHERE path = ?", path);
    first[c.name] = stored(path);
    testing::change_moved_file(path, c.change, kWords);
    set_mtime(path, after);
  }

  std::vector<std::string> args = {road};
  if (road == "touch")
    for (const auto& c : cases) args.push_back(path_of[c.name]);
  for (const char* a : {"--config", config_.c_str(), "--db", db_.c_str(), "--detached"}) args.push_back(a);
  Out run = helper(args);
  ASSERT_EQ(run.status.code, 0) << (run.lines.empty() ? "" : run.lines.back().dump());
  std::set<std::string> expected_read;
  for (const auto& c : cases)
    if (c.read_again) expected_read.insert(path_of[c.name]);
  EXPECT_EQ(read_paths(run), expected_read);
  if (road == "index") EXPECT_EQ(run.lines[1]["changed"], expected_read.size());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stored now = stored(path_of[c.name]);
    EXPECT_EQ(now.state, "done");
    EXPECT_EQ(now.mtime, static_cast<double>(after));
    EXPECT_NE(now.segments, "");
    if (c.read_again) {
      EXPECT_NE(now.indexed_at, first[c.name].indexed_at);
      continue;
    }
    // Kept whole: the same segment and full-text rows, not written again.
    EXPECT_EQ(now.segments, first[c.name].segments);
    EXPECT_EQ(now.fulltext, first[c.name].fulltext);
    EXPECT_EQ(now.indexed_at, first[c.name].indexed_at);
  }
}

TEST_F(IndexCommand, IndexesThenFindsNothingToDo) {
  Out first = helper({"index", "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(first.status.code, 0);
  EXPECT_EQ(events(first), (std::vector<std::string>{"crawling", "crawled", "loading", "loaded", "started",
                                                     "file", "file", "file", "finished"}));
  EXPECT_EQ(first.lines[1]["files"], 3);  // hidden folder and sensitive name left out
  EXPECT_EQ(first.lines[1]["added"], 3);
  EXPECT_EQ(first.lines[3]["gpu"], false);
  EXPECT_EQ(first.lines.back()["indexed"], 3);
  EXPECT_EQ(state_of(root_ + "/photo.jpg"), "done");
  EXPECT_EQ(state_of(root_ + "/notes.txt"), "done");
  EXPECT_EQ(state_of(root_ + "/trips/beach_day.md"), "done");
  EXPECT_EQ(state_of(root_ + "/passwords.txt"), "none");

  Out again = helper({"index", "--config", config_, "--db", db_, "--detached"});
  EXPECT_EQ(events(again), (std::vector<std::string>{"crawling", "crawled", "finished"}));
  EXPECT_EQ(again.lines.back()["seconds"], 0.0);
  EXPECT_EQ(again.lines.back()["stopped"], false);
}

// The request server keeps the database open, so the write-ahead log
// outlives every run: it was left holding the whole first run (6 MB beside
// an index of 16 KB). Each run, whole, with nothing to do or stopped, ends
// with the log copied in and emptied.
TEST_F(IndexCommand, EveryRunEndsWithTheLogEmptied) {
  Store server = open_store(db_).value();
  const std::string log = db_ + "-wal";
  auto log_size = [&] {
    struct stat st;
    return ::stat(log.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> before;
  } cases[] = {
      {"first run", {"index", "--config", config_, "--db", db_, "--detached"}, [] {}},
      {"touch run", {"touch", root_ + "/fresh.txt", "--config", config_, "--db", db_},
       [&] { home_.write("docs/fresh.txt", kWords + "fresh\n"); }},
      {"run with nothing to read", {"index", "--config", config_, "--db", db_, "--detached"}, [] {}},
      {"run with more to read", {"index", "--config", config_, "--db", db_, "--detached"},
       [&] { home_.write("docs/more.txt", kWords + "more\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    Out run = helper(c.args);
    ASSERT_EQ(run.status.code, 0);
    ASSERT_EQ(run.lines.back()["event"], "finished");
    EXPECT_EQ(log_size(), 0);
  }
  // All of it in the database the server reads.
  EXPECT_EQ(server.scalar_int64("SELECT count(*) FROM files WHERE state = 'done'").value(), 5);
}

// SIGTERM is how the application ends a run it stops (at quit, or once its
// grace for "stop" is over). The run was ended by the signal wherever it
// was: the log was emptied only when the connection that cleared its mark
// happened to close last, never when the signal came before the run had a
// mark (the walk, the sync, the side passes). It now stops as "stop" stops
// it: what it read is kept, the log emptied, the lock released, and the
// process exits by itself.
TEST_F(IndexCommand, SigtermStopsTheRunAsStopDoes) {
  for (int i = 0; i < 400; ++i)
    home_.write("docs/many/note" + std::to_string(i) + ".txt",
                "Note " + std::to_string(i) + " of the harbour. " + kWords);
  Store server = open_store(db_).value();
  const std::string log = db_ + "-wal";
  auto log_size = [&] {
    struct stat st;
    return ::stat(log.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  };
  auto done = [&] {
    auto n = server.scalar_int64("SELECT count(*) FROM files WHERE state = 'done'");
    return n.ok() ? *n : -1;
  };
  ChildOptions o;
  o.env = {{"QUENZO_HOME", home_.file("home")}, {"QUENZO_MODELS", home_.file("models")}};
  o.output_pipe = false;
  auto child = ChildProcess::start(
      {QUENZO_HELPER_PATH, "index", "--config", config_, "--db", db_, "--detached"}, o);
  ASSERT_TRUE(child.ok());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(900);
  while (done() < 20 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  auto ended = child->wait(deadline_after(std::chrono::seconds(60)));
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->exited && ended->code == 0) << "ended by signal " << ended->signal;

  const std::int64_t kept = done();
  const std::int64_t files = server.scalar_int64("SELECT count(*) FROM files").value();
  EXPECT_GE(kept, 20);
  ASSERT_LT(kept, files) << "the run ended before the signal came";
  EXPECT_EQ(log_size(), 0);
  EXPECT_EQ(server.scalar_int64("SELECT count(*) FROM files WHERE state = 'failed'").value(), 0);
  auto check = server.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(check->step().value());
  EXPECT_EQ(check->column_text(0).value(), "ok");
  check = Statement();
  // The lock is free: the next run takes it and reads the rest.
  Out next = helper({"index", "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(next.status.code, 0);
  EXPECT_EQ(done(), files);
}

// n pages of a PDF, each with enough text to be read as text.
std::string long_pdf(int n) {
  std::vector<testing::PdfPage> pages;
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> lines;
    for (int l = 0; l < 6; ++l)
      lines.push_back("Page " + std::to_string(i + 1) + " tells of the harbour and the boats there.");
    pages.emplace_back(lines);
  }
  return testing::make_pdf(pages);
}

// A long file's deepening kept nothing when the run was stopped: the file
// stayed partial with its first pass alone, and the next run started the
// deepening over. Stopped by SIGTERM (as the application stops a run) once
// its deepening is under way, it keeps the steps it finished, the next run
// goes on from the last, and the file ends with the segments of a run that
// never stopped.
TEST_F(IndexCommand, AStoppedDeepeningGoesOnWhereItStopped) {
  // Each file just past its first pass and one kept step of the deepening,
  // with a short rest after it: what the run reads twice for every case
  // (stopped and clean) is the first pass, so the rest is kept small, long
  // enough only that the stop lands before the file is done. Recordings and
  // videos: a tone, and a still picture with it (each step's first frame is
  // kept), both light to make and to read.
  const std::string recording = testing::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=f=440:d=2200:sample_rate=8000", "-ac", "1", "-c:a", "libmp3lame",
       "-b:a", "8k"},
      home_.file("long.mp3"));
  const std::string video = testing::run_ffmpeg(
      {"-f", "lavfi", "-i", "smptebars=s=64x48:r=1:d=2200", "-f", "lavfi", "-i",
       "sine=f=440:d=2200:sample_rate=16000", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30",
       "-pix_fmt", "yuv420p", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "16k"},
      home_.file("long.mp4"));
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::int64_t count;  // passages, pages or seconds
    std::int64_t first;  // what the first pass reads of them
    std::int64_t step;   // what each kept step of the deepening ends at a multiple of
  } cases[] = {
      {"text", "harbour.txt", testing::long_passages(230), 230, 40, 200},
      {"pdf", "harbour.pdf", long_pdf(230), 230, 30, 200},
      {"recording", "harbour.mp3", testing::read_all(recording), 2200, 1800, 300},
      {"video", "harbour.mp4", testing::read_all(video), 2200, 1800, 300},
  };
  // Every segment of the file, in storing order, vectors included.
  auto segments_of = [](const std::string& db, const std::string& path) {
    Store store = open_store(db).value();
    auto st = store.prepare(
        "SELECT s.kind || ' ' || coalesce(s.loc, -1) || ' ' || coalesce(s.excerpt, '') || ' ' || s.late || "
        "' ' || coalesce(hex(s.vec), '') FROM segments s JOIN files f ON f.id = s.file WHERE f.path = ? "
        "ORDER BY s.id");
    std::vector<std::string> rows;
    if (!st.ok() || !st->bind_all(path).ok()) return rows;
    while (st->step().value()) rows.push_back(st->column_text(0).value());
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stopped_root = home_.file(std::string("stopped_") + c.name);
    const std::string clean_root = home_.file(std::string("clean_") + c.name);
    const std::string path = home_.write(std::string("stopped_") + c.name + "/" + c.file, c.bytes);
    const std::string clean_path = home_.write(std::string("clean_") + c.name + "/" + c.file, c.bytes);
    const std::string stopped_config =
        home_.write(std::string("stopped_") + c.name + ".json",
                    json({{"roots", {{{"path", stopped_root}, {"exclude", json::array()}}}}}).dump());
    const std::string clean_config =
        home_.write(std::string("clean_") + c.name + ".json",
                    json({{"roots", {{{"path", clean_root}, {"exclude", json::array()}}}}}).dump());
    const std::string stopped_db = home_.file(std::string("stopped_") + c.name + ".db");
    const std::string clean_db = home_.file(std::string("clean_") + c.name + ".db");

    // The clean run shares nothing with the stopped one (its own folder and
    // database), so it goes on beside it rather than after it.
    Out clean;
    std::thread clean_run(
        [&] { clean = helper({"index", "--config", clean_config, "--db", clean_db, "--detached"}); });
    struct JoinAtEnd {  // an assertion that returns early still waits for it
      std::thread& t;
      ~JoinAtEnd() {
        if (t.joinable()) t.join();
      }
    } join_clean{clean_run};
    ChildOptions o;
    o.env = {{"QUENZO_HOME", home_.file("home")}, {"QUENZO_MODELS", home_.file("models")}};
    o.output_pipe = false;
    auto child = ChildProcess::start(
        {QUENZO_HELPER_PATH, "index", "--config", stopped_config, "--db", stopped_db, "--detached"}, o);
    ASSERT_TRUE(child.ok());
    // What the deepening has kept: the file's state and progress, read on a
    // connection that writes nothing, so the run is never held up. It is
    // opened once the run has made the database and kept for every look:
    // opened afresh a hundred times a second, it took a tenth of the test's
    // processor time from the run it watched.
    std::optional<Store> watch;
    auto where = [&]() -> std::pair<std::string, std::int64_t> {
      std::pair<std::string, std::int64_t> got{"", 0};
      if (!watch) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(stopped_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
          sqlite3_close_v2(db);
          return got;
        }
        sqlite3_busy_timeout(db, 1000);
        watch.emplace(db);
      }
      auto st = watch->prepare("SELECT state, progress FROM files WHERE path = ?");
      if (!st.ok() || !st->bind_all(path).ok()) return got;
      auto row = st->step();
      if (!row.ok() || !*row) return got;
      auto state = st->column_text(0);
      auto progress = st->column_int64(1);
      if (state.ok() && progress.ok()) got = {*state, *progress};
      return got;
    };
    // Only a bound for a run that hangs: a loaded machine takes minutes to
    // reach the first step.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(900);
    std::pair<std::string, std::int64_t> seen;
    while (std::chrono::steady_clock::now() < give_up) {
      seen = where();
      if (seen.first == "done" || (seen.first == "partial" && seen.second > c.first)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
    auto ended = child->wait();
    ASSERT_TRUE(ended.ok());
    auto [state, progress] = where();
    watch.reset();
    ASSERT_EQ(state, "partial") << "no step of the deepening was kept while it ran";
    EXPECT_GT(progress, c.first) << "nothing of the deepening was kept";
    EXPECT_LT(progress, c.count);
    EXPECT_EQ(progress % c.step, 0);
    const std::vector<std::string> kept = segments_of(stopped_db, path);

    Out resumed = helper({"index", "--config", stopped_config, "--db", stopped_db, "--detached"});
    ASSERT_EQ(resumed.status.code, 0);
    clean_run.join();
    ASSERT_EQ(clean.status.code, 0);
    EXPECT_EQ(state_of_in(stopped_db, path), "done");
    const std::vector<std::string> whole = segments_of(clean_db, clean_path);
    const std::vector<std::string> ended_with = segments_of(stopped_db, path);
    ASSERT_GT(whole.size(), kept.size());
    EXPECT_EQ(ended_with, whole);
    // The resumed run read only what was left: its file line counts that.
    std::int64_t read_on = -1;
    for (const json& l : resumed.lines)
      if (l["event"] == "file") read_on = l["segments"];
    EXPECT_EQ(read_on, static_cast<std::int64_t>(whole.size() - kept.size()));
  }
}

TEST_F(IndexCommand, ClosedInputStopsUnlessDetached) {
  // End of input is a stop: the walk (or the run) ends with stopped true.
  Out stopped = helper({"index", "--config", config_, "--db", db_}, "", true);
  ASSERT_EQ(stopped.status.code, 0);
  ASSERT_FALSE(stopped.lines.empty());
  EXPECT_EQ(stopped.lines.back()["event"], "finished");
  EXPECT_EQ(stopped.lines.back()["stopped"], true);
  EXPECT_EQ(stopped.lines.back()["indexed"], 0);
}

TEST_F(IndexCommand, TouchAppliesJustTheGivenPaths) {
  ASSERT_EQ(helper({"index", "--config", config_, "--db", db_, "--detached"}).status.code, 0);
  std::string added = home_.write("docs/new.txt", kWords);
  std::string outside = home_.write("elsewhere/x.txt", kWords);
  fs::remove(root_ + "/notes.txt");
  fs::create_symlink(added, root_ + "/link.txt");
  // Paths first: an option takes the next argument as its value.
  Out t = helper({"touch", added, root_ + "/notes.txt", outside, root_ + "/link.txt", "--config", config_,
                  "--db", db_, "--detached"});
  ASSERT_EQ(t.status.code, 0);
  EXPECT_EQ(events(t), (std::vector<std::string>{"started", "file", "finished"}));
  EXPECT_EQ(state_of(added), "done");
  EXPECT_EQ(state_of(root_ + "/notes.txt"), "none");
  EXPECT_EQ(state_of(outside), "none");
  EXPECT_EQ(state_of(root_ + "/link.txt"), "none");
  EXPECT_EQ(state_of(root_ + "/trips/beach_day.md"), "done");

  // Deleting a folder removes everything under it.
  fs::remove_all(root_ + "/trips");
  Out gone = helper({"touch", root_ + "/trips", "--config", config_, "--db", db_, "--detached"});
  EXPECT_EQ(events(gone), (std::vector<std::string>{"finished"}));
  EXPECT_EQ(state_of(root_ + "/trips/beach_day.md"), "none");
}

TEST_F(IndexCommand, TouchReadsAgainOnlyWhatMayHaveChanged) { touched_files_table("touch"); }

TEST_F(IndexCommand, IndexReadsAgainOnlyWhatMayHaveChanged) { touched_files_table("index"); }

TEST_F(IndexCommand, FilesWhoseTimeAloneMovedNeedNoEngine) {
  ASSERT_EQ(helper({"index", "--config", config_, "--db", db_, "--detached"}).status.code, 0);
  const std::vector<std::string> files = {root_ + "/notes.txt", root_ + "/photo.jpg"};
  const std::string segments_before = stored(files[0]).segments + stored(files[1]).segments;
  time_t when = 1'700'000'000;
  for (const std::string& road : {"touch", "index"}) {
    SCOPED_TRACE(road);
    when += 100;
    for (const std::string& f : files) set_mtime(f, when);
    std::vector<std::string> args = {road};
    if (road == "touch") args.insert(args.end(), files.begin(), files.end());
    for (const char* a : {"--config", config_.c_str(), "--db", db_.c_str(), "--detached"}) args.push_back(a);
    Out run = helper(args);
    ASSERT_EQ(run.status.code, 0);
    // Nothing pending: no engine is opened and nothing is read.
    const std::vector<std::string> expected =
        road == "touch" ? std::vector<std::string>{"finished"}
                        : std::vector<std::string>{"crawling", "crawled", "finished"};
    EXPECT_EQ(events(run), expected);
    if (road == "index") EXPECT_EQ(run.lines[1]["changed"], 0);
    for (const std::string& f : files) EXPECT_EQ(stored(f).mtime, static_cast<double>(when)) << f;
  }
  EXPECT_EQ(stored(files[0]).segments + stored(files[1]).segments, segments_before);
}

TEST_F(IndexCommand, OptionalPassesNeedTheirFilesAndStayQuietWithout) {
  // Face models of the wrong size and no speech kit: both passes are skipped
  // without a note, and the run is the same as with both settings off.
  testing::write_face_models(home_.file("models"));
  config_ = home_.write("config.json", json({{"roots", {{{"path", root_}, {"exclude", json::array()}}}},
                                             {"faces", true},
                                             {"speech", true}})
                                           .dump());
  Out run = helper({"index", "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(run.status.code, 0);
  EXPECT_EQ(events(run), (std::vector<std::string>{"crawling", "crawled", "loading", "loaded", "started",
                                                   "file", "file", "file", "finished"}));
  EXPECT_EQ(state_of(root_ + "/photo.jpg"), "done");
}

TEST_F(IndexCommand, DatabaseThatIsAFolderIsOneErrorLine) {
  Out bad = helper({"index", "--config", config_, "--db", home_.path(), "--detached"});
  EXPECT_EQ(bad.status.code, 1);
  ASSERT_EQ(bad.lines.size(), 1u);
  EXPECT_EQ(bad.lines[0]["event"], "error");
}

TEST_F(IndexCommand, RootsNamingOneFolderOrNestedIndexEachFileOnce) {
  // Before: "UNIQUE constraint failed: files.path" on every run.
  config_ = config_with({{{"path", root_}, {"exclude", json::array()}},
                         {{"path", root_ + "/"}, {"exclude", json::array()}},
                         {{"path", root_ + "/trips"}, {"exclude", json::array()}}});
  const std::vector<std::string> files = {root_ + "/notes.txt", root_ + "/photo.jpg",
                                          root_ + "/trips/beach_day.md"};
  for (int run = 0; run < 2; ++run) {
    Out out = helper({"index", "--config", config_, "--db", db_, "--detached"});
    ASSERT_EQ(out.status.code, 0) << out.lines.back().dump();
    EXPECT_EQ(out.lines[1]["event"], "crawled");
    EXPECT_EQ(out.lines[1]["files"], 3);
    EXPECT_EQ(out.lines[1]["removed"], 0);
    EXPECT_EQ(stored_paths(), files);
    for (const std::string& f : files) EXPECT_EQ(state_of(f), "done") << f;
  }
}

TEST_F(IndexCommand, RootWithANulIsLeftOutWithANoteAndItsRowsKept) {
  ASSERT_EQ(helper({"index", "--config", config_, "--db", db_, "--detached"}).status.code, 0);
  const std::string other = home_.file("more");
  home_.write("more/list.txt", kWords);
  config_ = config_with({{{"path", root_ + std::string(1, '\0') + "junk"},
                          {"exclude", json::array()}},
                         {{"path", other}, {"exclude", {std::string("a") + std::string(1, '\0')}}}});
  Out out = helper({"index", "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(out.status.code, 0) << out.lines.back().dump();
  std::vector<std::string> notes;
  for (const json& l : out.lines)
    if (l["event"] == "note") notes.push_back(l["note"]);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "left out the folder \"" + root_ + "\\0junk\": its path holds a NUL character");
  EXPECT_NE(notes[1].find("left out the excluded folder"), std::string::npos);
  EXPECT_EQ(state_of(root_ + "/notes.txt"), "done");
  EXPECT_EQ(state_of(root_ + "/photo.jpg"), "done");
  EXPECT_EQ(state_of(other + "/list.txt"), "done");
  // A touch under the left-out folder keeps its row too.
  Out touched = helper({"touch", root_ + "/notes.txt", "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(touched.status.code, 0);
  EXPECT_EQ(state_of(root_ + "/notes.txt"), "done");
}

// A file whose path is past the system's limit, directly or below a folder
// that already is, is counted as failed with the reason, once: the next run
// leaves it failed without reading it again.
TEST_F(IndexCommand, PathsPastTheSystemsLimitFailWithTheReason) {
  struct Tidy {
    std::string root;
    ~Tidy() {
      for (char letter : {'n', 'd'}) testing::remove_long_tree(root + "/" + std::string(200, letter));
    }
  } tidy{root_};
  const std::string near = testing::make_long_folder(root_, PATH_MAX - 256, 'n');
  const std::string long_file = testing::write_long_file(near, std::string(251, 'f') + ".txt", kWords);
  const std::string far = testing::make_long_folder(root_, PATH_MAX + 300, 'd');
  const std::string deep_file = testing::write_long_file(far, "deep.txt", kWords);

  Out out = helper({"index", "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(out.status.code, 0) << out.lines.back().dump();
  std::map<std::string, std::string> failed;
  for (const json& l : out.lines)
    if (l["event"] == "failed") failed[l["path"]] = l["error"];
  auto reason = [](const std::string& path) {
    return "the path is too long to open: " + std::to_string(path.size()) +
           " bytes, the system's limit is 4095";
  };
  EXPECT_EQ(failed, (std::map<std::string, std::string>{{long_file, reason(long_file)},
                                                        {deep_file, reason(deep_file)}}));
  EXPECT_EQ(out.lines.back()["failed"], 2);
  EXPECT_EQ(state_of(long_file), "failed");
  EXPECT_EQ(state_of(deep_file), "failed");
  EXPECT_EQ(state_of(root_ + "/notes.txt"), "done");

  Out again = helper({"index", "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(again.status.code, 0);
  EXPECT_EQ(read_paths(again), std::set<std::string>{});
  EXPECT_EQ(state_of(deep_file), "failed");

  // A touch of such a path, as the folder watcher reports a new file, is
  // not passed over either.
  const std::string touched = testing::write_long_file(far, "new.txt", kWords);
  Out touch = helper({"touch", touched, "--config", config_, "--db", db_, "--detached"});
  ASSERT_EQ(touch.status.code, 0);
  EXPECT_EQ(read_paths(touch), std::set<std::string>{touched});
  EXPECT_EQ(state_of(touched), "failed");
}

// One wrong value in the settings no longer makes the run index nothing
// without a word: the value takes its default, a note names it, and the
// folders are indexed.
TEST_F(IndexCommand, OneWrongSettingIsNamedAndTheRestIsKept) {
  struct Case {
    json value;  // merged into the settings
    std::string note;
  };
  const Case cases[] = {
      {{{"door", {{"port", -1}}}},
       R"("door.port" in the settings is -1, not a whole number from 0 to 65535: the default 47600 is used)"},
      {{{"door", {{"port", 70000}}}},
       R"("door.port" in the settings is 70000, not a whole number from 0 to 65535: the default 47600 is used)"},
      {{{"theme", 5}}, R"("theme" in the settings is 5, not a text: the default "system" is used)"},
      {{{"paused", "yes"}}, R"("paused" in the settings is "yes", not true or false: the default false is used)"},
  };
  for (const Case& c : cases) {
    ::unlink(db_.c_str());
    json settings = {{"roots", {{{"path", root_}, {"exclude", json::array()}}}}};
    settings.update(c.value);
    config_ = home_.write("config.json", settings.dump());
    for (const char* road : {"index", "touch"}) {
      std::vector<std::string> args = {road};
      if (std::string(road) == "touch") args.push_back(root_);  // a folder: walks every root
      args.insert(args.end(), {"--config", config_, "--db", db_, "--detached"});
      Out out = helper(args);
      ASSERT_EQ(out.status.code, 0) << c.note << " " << road;
      std::vector<std::string> notes;
      for (const json& l : out.lines)
        if (l["event"] == "note") notes.push_back(l["note"]);
      EXPECT_EQ(notes, std::vector<std::string>{c.note}) << road;
      EXPECT_EQ(state_of(root_ + "/notes.txt"), "done") << c.note << " " << road;
      EXPECT_EQ(stored_paths().size(), 3u) << c.note << " " << road;
    }
  }
}

// A settings file that cannot be used at all, or whose folders or rules
// cannot be read, stops the run with one error line naming the fault; the
// index is kept as it was.
TEST_F(IndexCommand, SettingsThatCannotBeUsedStopTheRunAndKeepTheIndex) {
  ASSERT_EQ(helper({"index", "--config", config_, "--db", db_, "--detached"}).status.code, 0);
  const std::vector<std::string> before = stored_paths();
  ASSERT_EQ(before.size(), 3u);
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"roots": [)", "are not valid JSON (at byte 12)"},
      {R"({"roots":[{"path":"/elsewhere","exclude":[1]}]})",
       R"(can't be used: "roots[0]" is not a folder with a "path" text and an "exclude" list of texts: {"exclude":[1],"path":"/elsewhere"})"},
      {R"({"roots":[{"path":")" + root_ + R"("}],"rules":{"skip_kinds":["Image"]}})",
       R"(can't be used: "rules.skip_kinds" is not a list of texts (or of kinds of file: image, screenshot, pdf, doc, audio, video): ["Image"])"},
  };
  for (const Case& c : cases) {
    config_ = home_.write("config.json", c.text);
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{"index"}, std::vector<std::string>{"touch", root_ + "/notes.txt"}}) {
      std::vector<std::string> args = road;
      args.insert(args.end(), {"--config", config_, "--db", db_, "--detached"});
      Out out = helper(args);
      EXPECT_EQ(out.status.code, 1) << c.text;
      EXPECT_EQ(out.lines, std::vector<json>{json({{"error", "the settings in " + config_ + " " + c.error},
                                                   {"event", "error"}})})
          << c.text;
    }
    EXPECT_EQ(stored_paths(), before) << c.text;
    EXPECT_EQ(state_of(root_ + "/notes.txt"), "done") << c.text;
  }
}

// A second run on an index with a run under way is refused at once, naming
// the first run's process, and reads nothing; the first goes on to its end,
// and the next run after it works.
TEST_F(IndexCommand, ASecondRunOnTheSameIndexIsRefusedAtOnce) {
  ChildOptions o;
  o.env = {{"QUENZO_HOME", home_.file("home")}, {"QUENZO_MODELS", home_.file("models")}};
  o.input_pipe = true;
  auto first = ChildProcess::start({QUENZO_HELPER_PATH, "index", "--config", config_, "--db", db_}, o);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->write_input("pause\n").ok());
  testing::OutputLines output;
  auto next_line = [&]() -> std::optional<json> {
    auto line = output.next(*first, deadline_after(std::chrono::seconds(120)));
    if (!line) return std::nullopt;
    return json::parse(*line);
  };
  // Paused before its first file: the run holds the index from here on.
  for (std::optional<json> line; (line = next_line()) && (*line)["event"] != "started";) {
    ASSERT_NE((*line)["event"], "error") << line->dump();
  }
  const json refusal = {{"event", "error"},
                        {"error", "another index run is under way on this index (process " +
                                      std::to_string(first->pid()) + ")"}};
  for (const std::vector<std::string>& road :
       {std::vector<std::string>{"index"}, std::vector<std::string>{"touch", root_ + "/notes.txt"}}) {
    std::vector<std::string> args = road;
    args.insert(args.end(), {"--config", config_, "--db", db_, "--detached"});
    const auto started = std::chrono::steady_clock::now();
    Out second = helper(args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << road[0];
    EXPECT_EQ(second.status.code, 1) << road[0];
    EXPECT_EQ(second.lines, std::vector<json>{refusal}) << road[0];
  }
  ASSERT_TRUE(first->write_input("resume\n").ok());
  std::optional<json> last;
  for (std::optional<json> line; (line = next_line());) last = line;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["event"], "finished") << last->dump();
  EXPECT_EQ((*last)["indexed"], 3);
  first->close_input();
  auto ended = first->wait(deadline_after(std::chrono::seconds(60)));
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->code, 0);
  Out after = helper({"index", "--config", config_, "--db", db_, "--detached"});
  EXPECT_EQ(after.status.code, 0);
  EXPECT_EQ(after.lines.back()["event"], "finished");
}

TEST_F(IndexCommand, IndexRunsAndItsChildrenAtBackgroundPriority) {
  // A stand-in ffprobe records the priority it was started with.
  const std::string seen = home_.file("seen.txt");
  const std::string probe = home_.write(
      "bin/ffprobe", "#!/bin/sh\nawk '{print $19}' /proc/$$/stat >> " + seen + "\nionice -p $$ >> " + seen +
                         "\nexit 1\n");
  fs::permissions(probe, fs::perms::owner_all);
  home_.write("docs/song.wav", std::string(20000, 'x'));
  Out out = helper({"index", "--config", config_, "--db", db_, "--detached"}, "", false,
                   {{"QUENZO_FFPROBE", probe}, {"QUENZO_FFMPEG", probe}});
  ASSERT_EQ(out.status.code, 0);
  const std::string got = testing::read_all(seen);
  EXPECT_EQ(got.substr(0, got.find('\n')), "10") << got;
  EXPECT_NE(got.find("idle"), std::string::npos) << got;
}

}  // namespace
}  // namespace quenzo
