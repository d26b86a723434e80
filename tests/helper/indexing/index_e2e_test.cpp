// The index command end to end: the real worker program over one folder of
// every kind it reads (office files, PDFs, pictures, recordings, a video)
// beside what the walk and the file rules keep out, with the real engine on
// the tiny random-weight model. The folder is made and indexed once for the
// suite; the tests read that run's lines and rows. The database-lock and
// touch tests use small folders of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "core/store/file_table.h"
#include "core/store/meta.h"
#include "core/store/store.h"
#include "platform/process/priority.h"
#include "platform/process/process.h"
#include "tests/support/image_maker.h"
#include "tests/support/media_maker.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"
#include "tests/support/zip_maker.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::ZipEntry;
namespace fs = std::filesystem;

const std::string kWords = "The harbour was quiet that morning and the boats rocked gently.\n";

struct Output {
  std::vector<std::string> raw;  // the output lines as printed
  std::vector<json> lines;
  ExitStatus status;
};

std::vector<std::string> events_of(const Output& r) {
  std::vector<std::string> e;
  for (const json& l : r.lines) e.push_back(l.value("event", ""));
  return e;
}

std::set<std::string> keys_of(const json& line) {
  std::set<std::string> k;
  for (auto it = line.begin(); it != line.end(); ++it) k.insert(it.key());
  return k;
}

// One worker run; standard input is the null device unless input is given.
Output helper(const std::string& models, const std::string& home, std::vector<std::string> args,
              const std::optional<std::string>& input = std::nullopt) {
  args.insert(args.begin(), QUENZO_HELPER_PATH);
  ChildOptions o;
  o.env = {{"QUENZO_HOME", home}, {"QUENZO_MODELS", models}};
  o.input_pipe = input.has_value();
  auto child = ChildProcess::start(args, o);
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return {};
  if (input) {
    EXPECT_TRUE(child->write_input(*input).ok());
    child->close_input();
  }
  Output r;
  std::istringstream text(child->read_all().value());
  for (std::string l; std::getline(text, l);) {
    r.raw.push_back(l);
    r.lines.push_back(json::parse(l));
  }
  r.status = child->wait().value();
  return r;
}

std::string config_for(const TempDir& dir, const std::string& name, const std::string& root) {
  json c = {{"roots", {{{"path", root}, {"exclude", json::array()}}}}, {"ocr", false}, {"device", "cpu"}};
  return dir.write(name, c.dump());
}

std::optional<FileRow> row_of(const std::string& db, const std::string& path) {
  auto store = open_store(db);
  if (!store) return std::nullopt;
  auto row = file_by_path(*store, path);
  return row.ok() ? *row : std::nullopt;
}

std::string state_of(const std::string& db, const std::string& path) {
  auto row = row_of(db, path);
  return row ? std::string(file_state_name(row->state)) : "none";
}

std::string error_of(const std::string& db, const std::string& path) {
  auto store = open_store(db);
  auto st = store->prepare("SELECT coalesce(error, '') FROM files WHERE path = ?");
  if (!st || !st->bind_all(path)) return "no row";
  auto row = st->step();
  if (!row || !*row) return "no row";
  auto text = st->column_text(0);
  return text ? *text : "unreadable";
}

std::int64_t segments_of(const std::string& db, const std::string& path, const std::string& kind,
                         bool late_only = false) {
  auto store = open_store(db);
  auto st = store->prepare(
      "SELECT count(*) FROM segments JOIN files ON files.id = segments.file "
      "WHERE files.path = ? AND segments.kind = ?" +
      std::string(late_only ? " AND segments.late = 1" : ""));
  if (!st || !st->bind_all(path, kind)) return -1;
  auto row = st->step();
  if (!row || !*row) return -1;
  auto n = st->column_int64(0);
  return n ? *n : -1;
}

std::string word_part(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         (text.empty() ? std::string("<w:p/>") : "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>") +
         "</w:body></w:document>";
}

// A page with well over the least text a page needs to be read as text.
testing::PdfPage text_page(int number) {
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i)
    lines.push_back("Page " + std::to_string(number) + " tells of the harbour, the boats and the tide");
  return testing::PdfPage(lines);
}

// A small picture that still weighs more than the walk's least picture size.
testing::TestImage noisy_image(std::size_t side) {
  std::uint32_t seed = 99;
  return testing::make_image(side, side, 3, 8, [&](std::size_t, std::size_t, std::uint16_t* px) {
    for (int c = 0; c < 3; ++c) {
      seed = seed * 1664525u + 1013904223u;
      px[c] = static_cast<std::uint16_t>(seed >> 24);
    }
  });
}

// How one indexed file of the folder ends: its kind, its state, and the
// error text when it failed.
struct Expected {
  std::string kind;
  std::string state;
  std::string error;  // of a failed file
};

// The tiny model files, written once for every test here.
const std::string& shared_models() {
  static const TempDir dir;  // removed when the program ends
  static const std::string models = [] {
    std::string m = dir.file("models");
    if (!testing::make_tiny_models(m).ok()) std::abort();
    return m;
  }();
  return models;
}

class IndexEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    models_ = shared_models();
    root_ = dir_->file("lib");
    make_folder();
    config_ = config_for(*dir_, "config.json", root_);
    db_ = dir_->file("index.db");
    const std::vector<std::string> args = {"index", "--config", config_, "--db", db_, "--detached"};
    first_ = new Output(helper(models_, dir_->file("home"), args));
    second_ = new Output(helper(models_, dir_->file("home"), args));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    delete dir_;
  }

  static std::string put(const std::string& rel, const std::string& bytes) {
    return dir_->write("lib/" + rel, bytes);
  }
  static std::string at(const std::string& rel) { return root_ + "/" + rel; }
  static void keep(const std::string& rel, const std::string& kind, const std::string& state = "done",
                   const std::string& error = "") {
    kept_[at(rel)] = Expected{kind, state, error};
  }

  static void make_folder() {
    make_documents();
    make_pictures_and_media();
    make_left_out();
  }

  static void make_documents() {
    put("notes.txt", kWords);
    keep("notes.txt", "doc");
    testing::make_zip(at("report.docx"),
                      {ZipEntry("word/document.xml", word_part("Minutes of the harbour board"))});
    keep("report.docx", "doc");
    testing::make_zip(at("blank.docx"), {ZipEntry("word/document.xml", word_part(""))});
    keep("blank.docx", "doc", "failed", "no text in the file");
    testing::make_zip(at("budget.xlsx"),
                      {ZipEntry("xl/workbook.xml",
                                "<workbook><sheets><sheet name=\"Fuel\"/></sheets></workbook>"),
                       ZipEntry("xl/worksheets/sheet1.xml",
                                "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>diesel</t></is></c>"
                                "<c><v>42</v></c></row></sheetData></worksheet>")});
    keep("budget.xlsx", "doc");
    testing::make_zip(at("slides.pptx"),
                      {ZipEntry("ppt/slides/slide1.xml",
                                "<p:sld><a:p><a:r><a:t>Tide tables for May</a:t></a:r></a:p></p:sld>")});
    keep("slides.pptx", "doc");

    put("letter.pdf", testing::make_pdf({text_page(1)}));
    keep("letter.pdf", "pdf");
    put("scan.pdf", testing::make_pdf({testing::PdfPage()}));  // a page with no text at all
    keep("scan.pdf", "pdf");
    // One page past the first reading; blank pages are cheap to read.
    std::vector<testing::PdfPage> pages(30);
    pages.push_back(text_page(31));
    put("long.pdf", testing::make_pdf(pages));
    keep("long.pdf", "pdf");
    put("broken.pdf", "this is no PDF, only its name says so");
    keep("broken.pdf", "pdf", "failed", "the PDF has no pages that can be read (it may need a password)");
  }

  static void make_pictures_and_media() {
    testing::write_png(at("photo.png"), noisy_image(64));
    keep("photo.png", "image");
    testing::write_jpeg(at("camera.jpg"), testing::photo_like(160, 120), 95);
    testing::ExifFields exif;
    exif.make = "Canon";
    exif.model = "EOS 5";
    exif.date_original = "2023:05:01 10:30:00";
    testing::write_exif(at("camera.jpg"), exif);
    keep("camera.jpg", "image");

    testing::make_tone(at("tone.wav"), 2.0);
    keep("tone.wav", "audio");
    testing::make_mp3_with_cover(at("song.mp3"), 2.0, "Harbour Song", "The Boats");
    keep("song.mp3", "audio");
    testing::make_video(at("clip.mp4"), 2.0, 160, 120);
    keep("clip.mp4", "video");

    // A code project keeps only its screenshots, in every folder below it.
    fs::create_directories(at("proj/.git"));
    fs::create_directories(at("proj/src"));
    put("proj/README.md", kWords);
    testing::write_png(at("proj/src/logo.png"), noisy_image(64));
    testing::write_jpeg(at("proj/src/Screenshot 2024-01-05.jpg"),
                        testing::text_picture({"Quarterly numbers", "and the tide"}, 24, 320), 95);
    keep("proj/src/Screenshot 2024-01-05.jpg", "screenshot");
  }

  static void make_left_out() {
    // A numbered dataset: none of its own files is indexed.
    char name[32];
    for (int i = 0; i < 2000; ++i) {
      std::snprintf(name, sizeof name, "frames/%05d.txt", i);
      put(name, "1");
    }

    // Hidden and skipped folders, names of secrets, lock and part files, an
    // unread kind, an empty file.
    for (const char* rel : {".hidden/secret.txt", ".dotfile.txt", "node_modules/pkg/readme.txt",
                            "passwords.txt", "id_rsa", "server.pem", "My Passwords.xlsx", "backup-codes.txt",
                            "m\xe1\xba\xad" "t kh\xe1\xba\xa9u.docx", "~$report.docx", "draft.tmp",
                            "movie.mp4.part", "empty.txt", "archive.zip"}) {
      put(rel, std::string(rel) == "empty.txt" ? "" : kWords);
      left_out_.push_back(at(rel));
    }
    put("tiny.png", std::string(4095, 'x'));  // below the least picture size
    left_out_.push_back(at("tiny.png"));
    left_out_.push_back(at("proj/README.md"));
    left_out_.push_back(at("proj/src/logo.png"));
    left_out_.push_back(at("frames/00007.txt"));
  }

  // The checks of the one test below, each on its own part of the result.
  static void event_lines_in_order_with_their_keys();
  static void every_file_ends_as_it_should();
  static void second_run_finds_nothing_to_do();

  static std::size_t failures() {
    std::size_t n = 0;
    for (const auto& [path, e] : kept_) n += e.state == "failed";
    return n;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string models_, root_, config_, db_;
  static inline std::map<std::string, Expected> kept_;
  static inline std::vector<std::string> left_out_;
  static inline Output* first_ = nullptr;
  static inline Output* second_ = nullptr;
};

void IndexEndToEnd::event_lines_in_order_with_their_keys() {
  // Step lines come only from a reading slower than their pace, so they are
  // taken out of the sequence here and checked on their own.
  Output r;
  r.status = first_->status;
  for (std::size_t i = 0; i < first_->lines.size(); ++i) {
    const json& l = first_->lines[i];
    if (l.value("event", "") != "step") {
      r.raw.push_back(first_->raw[i]);
      r.lines.push_back(l);
      continue;
    }
    EXPECT_EQ(keys_of(l), (std::set<std::string>{"event", "path", "kind", "done", "total"})) << first_->raw[i];
    EXPECT_LE(l["done"].get<std::int64_t>(), l["total"].get<std::int64_t>()) << first_->raw[i];
  }
  ASSERT_EQ(r.status.code, 0);
  const std::size_t n = kept_.size();
  std::vector<std::string> want = {"crawling", "crawled", "loading", "loaded", "started"};
  std::vector<std::string> got = events_of(r);
  ASSERT_EQ(got.size(), want.size() + n + 3) << json(got).dump();
  for (std::size_t i = 0; i < n; ++i) want.push_back(got[5 + i] == "failed" ? "failed" : "file");
  want.insert(want.end(), {"deepening", "file", "finished"});
  EXPECT_EQ(got, want);

  const std::map<std::string, std::set<std::string>> keys = {
      {"crawling", {"event"}},
      {"crawled", {"event", "files", "added", "changed", "removed", "cloud_only", "datasets"}},
      {"loading", {"event"}},
      {"loaded", {"event", "gpu", "backends"}},
      {"started", {"event", "total"}},
      {"file", {"event", "path", "kind", "done", "total", "seconds", "segments"}},
      {"failed", {"event", "path", "error", "done", "total"}},
      {"deepening", {"event", "total"}},
      {"finished", {"event", "indexed", "failed", "seconds", "stopped"}}};
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    EXPECT_EQ(keys_of(r.lines[i]), keys.at(got[i])) << r.raw[i];
    // Compact, with the keys in ascending order: exactly what the JSON writer gives back.
    EXPECT_EQ(r.raw[i], r.lines[i].dump());
  }

  const json& crawled = r.lines[1];
  EXPECT_EQ(crawled["files"], n);
  EXPECT_EQ(crawled["added"], n);
  EXPECT_EQ(crawled["changed"], 0);
  EXPECT_EQ(crawled["removed"], 0);
  EXPECT_EQ(crawled["cloud_only"], 0);
  EXPECT_EQ(crawled["datasets"], json::array({at("frames")}));
  EXPECT_EQ(r.lines[3]["gpu"], false);
  EXPECT_EQ(r.lines[4]["total"], n);

  // First pass: every kept file once, counted 1..n of n, with its kind.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < n; ++i) {
    const json& l = r.lines[5 + i];
    const std::string path = l["path"];
    ASSERT_TRUE(kept_.count(path)) << path;
    const Expected& e = kept_.at(path);
    EXPECT_TRUE(seen.insert(path).second) << path;
    EXPECT_EQ(l["done"], i + 1);
    EXPECT_EQ(l["total"], n);
    if (l["event"] == "failed") {
      EXPECT_EQ(e.state, "failed") << path;
      EXPECT_EQ(l["error"], e.error) << path;
    } else {
      EXPECT_EQ(e.state, "done") << path;
      EXPECT_EQ(l["kind"], e.kind) << path;
      EXPECT_GE(l["segments"].get<int>(), 1) << path;  // the name segment at least
      EXPECT_TRUE(l["seconds"].is_number_float());
    }
  }
  // Second pass: the one long PDF, counted afresh.
  EXPECT_EQ(r.lines[5 + n]["total"], 1);
  const json& deep = r.lines[6 + n];
  EXPECT_EQ(deep["path"], at("long.pdf"));
  EXPECT_EQ(deep["done"], 1);
  EXPECT_EQ(deep["total"], 1);
  EXPECT_EQ(deep["segments"], 1);  // page 31, and no second name segment
  const json& fin = r.lines.back();
  EXPECT_EQ(fin["indexed"], n - failures() + 1);
  EXPECT_EQ(fin["failed"], failures());
  EXPECT_EQ(fin["stopped"], false);
}

void IndexEndToEnd::every_file_ends_as_it_should() {
  for (const auto& [path, e] : kept_) {
    auto row = row_of(db_, path);
    ASSERT_TRUE(row.has_value()) << path;
    EXPECT_EQ(std::string(file_state_name(row->state)), e.state) << path;
    EXPECT_EQ(std::string(file_kind_name(row->kind)), e.kind) << path;
    if (e.state == "failed") {
      EXPECT_EQ(error_of(db_, path), e.error) << path;
    }
  }
  for (const std::string& path : left_out_) EXPECT_EQ(state_of(db_, path), "none") << path;

  // The long PDF: 30 blank pages first, page 31 read on, and done.
  auto long_pdf = row_of(db_, at("long.pdf"));
  EXPECT_EQ(long_pdf->info["pages"], 31);
  EXPECT_EQ(long_pdf->progress, 0);
  EXPECT_EQ(segments_of(db_, at("long.pdf"), "page", true), 1);
  // What each reader adds beside the name segment.
  EXPECT_EQ(segments_of(db_, at("scan.pdf"), "page"), 0);  // a blank page adds nothing
  auto camera = row_of(db_, at("camera.jpg"));
  EXPECT_EQ(camera->info["camera"], "Canon EOS 5");
  EXPECT_EQ(camera->info["width"], 160);
  EXPECT_TRUE(camera->info.contains("sharp"));
  EXPECT_EQ(segments_of(db_, at("camera.jpg"), "image"), 1);
  auto song = row_of(db_, at("song.mp3"));
  EXPECT_EQ(song->info["title"], "Harbour Song");
  EXPECT_EQ(segments_of(db_, at("song.mp3"), "ocr"), 1);  // the tags
  EXPECT_GE(segments_of(db_, at("song.mp3"), "sound"), 1);
  EXPECT_GE(segments_of(db_, at("clip.mp4"), "frame"), 1);
  EXPECT_GE(segments_of(db_, at("clip.mp4"), "sound"), 1);
  EXPECT_EQ(segments_of(db_, at("tone.wav"), "sound"), 1);
  EXPECT_EQ(segments_of(db_, at("budget.xlsx"), "chunk"), 1);
}

void IndexEndToEnd::second_run_finds_nothing_to_do() {
  const Output& r = *second_;
  ASSERT_EQ(r.status.code, 0);
  ASSERT_EQ(events_of(r), (std::vector<std::string>{"crawling", "crawled", "finished"}));
  EXPECT_EQ(r.lines[1]["files"], kept_.size());
  EXPECT_EQ(r.lines[1]["added"], 0);
  EXPECT_EQ(r.lines[1]["changed"], 0);
  EXPECT_EQ(r.lines[1]["removed"], 0);
  EXPECT_EQ(r.lines[1]["datasets"], json::array({at("frames")}));
  EXPECT_EQ(r.raw[2], R"({"event":"finished","failed":0,"indexed":0,"seconds":0.0,"stopped":false})");
}

// One test for the whole folder: each test case runs as a process of its
// own, and the folder's two runs are the costly part.
TEST_F(IndexEndToEnd, OneFolderOfEveryKind) {
  {
    SCOPED_TRACE("first run's event lines");
    event_lines_in_order_with_their_keys();
  }
  {
    SCOPED_TRACE("rows after the first run");
    every_file_ends_as_it_should();
  }
  {
    SCOPED_TRACE("second run");
    second_run_finds_nothing_to_do();
  }
}

// The runs below use small folders of their own and the suite's models.
class IndexSmallFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = own_.file("small");
    own_.write("small/a.txt", kWords);
    own_.write("small/b.txt", kWords + kWords);
    config = config_for(own_, "config.json", root);
    db = own_.file("index.db");
  }
  Output run(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt) {
    args.insert(args.end(), {"--config", config, "--db", db});
    return helper(shared_models(), own_.file("home"), args, input);
  }
  TempDir own_;
  std::string root, config, db;
};

// Another connection holding the write lock past the busy timeout makes the
// run fail with one plain error line; what was stored stays, and once the
// lock is gone the next run indexes what the failed one could not.
TEST_F(IndexSmallFolder, DatabaseLockedByAnotherWriter) {
  ASSERT_EQ(run({"index", "--detached"}).status.code, 0);
  const std::string added = own_.write("small/c.txt", kWords);
  auto other = open_store(db);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
  Output locked = run({"index", "--detached"});
  ASSERT_TRUE(other->exec("ROLLBACK").ok());
  EXPECT_EQ(locked.status.code, 1);
  ASSERT_FALSE(locked.lines.empty());
  const std::vector<std::string> kinds = events_of(locked);
  EXPECT_EQ(kinds.back(), "error");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "error"), 1);
  EXPECT_NE(locked.lines.back().value("error", "").find("database is locked"), std::string::npos)
      << locked.raw.back();
  EXPECT_EQ(state_of(db, root + "/a.txt"), "done");
  EXPECT_EQ(state_of(db, added), "none");

  Output again = run({"index", "--detached"});
  ASSERT_EQ(again.status.code, 0);
  ASSERT_GE(again.lines.size(), 2u);
  EXPECT_EQ(again.lines[1]["added"], 1);
  EXPECT_EQ(again.lines.back()["indexed"], 1);
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(state_of(db, root + "/" + name), "done") << name;
}

// A store failure while a file is being stored ends the run with its error,
// but is no crash of that file's reading: once the store works again the
// file is indexed, not marked as having stopped the indexer.
TEST_F(IndexSmallFolder, StoreFailureMidFileIsNoCrash) {
  {
    auto store = open_store(db);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->exec("CREATE TRIGGER refuse BEFORE INSERT ON segments "
                            "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END").ok());
  }
  Output failed = run({"index", "--detached"});
  EXPECT_EQ(failed.status.code, 1);
  ASSERT_FALSE(failed.lines.empty());
  EXPECT_EQ(failed.raw.back(), R"({"error":"disk trouble","event":"error"})");
  {
    auto store = open_store(db);
    ASSERT_TRUE(store->exec("DROP TRIGGER refuse").ok());
  }
  Output again = run({"index", "--detached"});
  ASSERT_EQ(again.status.code, 0);
  EXPECT_EQ(again.lines.back()["indexed"], 2);
  EXPECT_EQ(again.lines.back()["failed"], 0);
  EXPECT_EQ(state_of(db, root + "/a.txt"), "done");
  EXPECT_EQ(state_of(db, root + "/b.txt"), "done");
}

// The worker ended from outside while it reads a file (the application
// quitting kills it) says nothing about that file: the next run reads it
// again. A file whose reading ends the worker twice in a row is failed.
TEST_F(IndexSmallFolder, KilledMidFileIsReadAgainThenFailed) {
  const std::string clip = testing::make_video(root + "/clip.mp4", 2.0, 160, 120);
  auto watch = open_store(db);
  ASSERT_TRUE(watch.ok());
  // Runs index and kills it once the clip is the file being read, with the
  // note of an earlier kill as given (the marks are the run's own keys).
  auto kill_while_reading_clip = [&](bool killed_before) {
    ChildOptions o;
    o.env = {{"QUENZO_HOME", own_.file("home")}, {"QUENZO_MODELS", shared_models()}};
    o.output_pipe = false;
    auto child = ChildProcess::start(
        {QUENZO_HELPER_PATH, "index", "--config", config, "--db", db, "--detached"}, o);
    if (!child) return false;
    while (!child->wait(deadline_after(std::chrono::milliseconds(10))).ok()) {
      auto row = file_by_path(*watch, clip);
      auto marked = get_meta(*watch, "indexing_file");
      auto noted = get_meta(*watch, "indexing_file_once");
      if (!row.ok() || !*row || !marked.ok() || !noted.ok()) continue;
      const std::string id = std::to_string((*row)->id);
      if (*marked == id && noted->has_value() == killed_before) {
        child->stop();
        return true;
      }
    }
    return false;  // ended without reading the clip
  };
  ASSERT_TRUE(kill_while_reading_clip(false));
  ASSERT_TRUE(kill_while_reading_clip(true)) << "the clip was not read again";
  Output last = run({"index", "--detached"});
  ASSERT_EQ(last.status.code, 0);
  EXPECT_EQ(state_of(db, clip), "failed");
  EXPECT_EQ(error_of(db, clip), "reading it stopped the indexer");
  EXPECT_EQ(state_of(db, root + "/a.txt"), "done");
  EXPECT_EQ(state_of(db, root + "/b.txt"), "done");
}

// SIGTERM is how the application ends a worker it stops (quitting, before
// SIGKILL): the run was stopped from outside, so it leaves no mark against
// the file it was reading, and two such runs in a row leave that file
// pending. The same holds while a media tool that never answers holds the
// reading, where only the signal itself can clear the mark.
TEST_F(IndexSmallFolder, EndedBySigtermMidFileLeavesTheFilePending) {
  const std::string clip = testing::make_video(root + "/clip.mp4", 2.0, 160, 120);
  const std::string hung_probe = own_.write("tools/ffprobe", "#!/bin/sh\nexec sleep 120\n");
  ASSERT_EQ(::chmod(hung_probe.c_str(), 0755), 0);
  auto watch = open_store(db);
  ASSERT_TRUE(watch.ok());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool held;  // the reading cannot see the stop flag: the signal ends the process
  };
  const Case cases[] = {
      {"while the clip is read", {}, false},
      {"while the probe of the clip hangs", {{"QUENZO_FFPROBE", hung_probe}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(watch->exec("UPDATE files SET state = 'pending'").ok());
    for (int run = 0; run < 2; ++run) {
      ChildOptions o;
      o.env = {{"QUENZO_HOME", own_.file("home")}, {"QUENZO_MODELS", shared_models()}};
      o.env.insert(o.env.end(), c.env.begin(), c.env.end());
      o.output_pipe = false;
      auto child = ChildProcess::start(
          {QUENZO_HELPER_PATH, "index", "--config", config, "--db", db, "--detached"}, o);
      ASSERT_TRUE(child.ok());
      bool signalled = false;
      while (!child->wait(deadline_after(std::chrono::milliseconds(10))).ok()) {
        auto row = file_by_path(*watch, clip);
        auto marked = get_meta(*watch, "indexing_file");
        if (!row.ok() || !*row || !marked.ok()) continue;
        if (*marked == std::to_string((*row)->id)) {
          ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
          signalled = true;
          break;
        }
      }
      ASSERT_TRUE(signalled) << "the run ended without reading the clip";
      // Far below the hung tool's two minutes: the signal ends the run.
      auto ended = child->wait(deadline_after(std::chrono::seconds(60)));
      ASSERT_TRUE(ended.ok());
      if (c.held) EXPECT_EQ(ended->signal, SIGTERM) << "run " << run;
      EXPECT_EQ(get_meta(*watch, "indexing_file").value(), std::nullopt) << "run " << run;
      EXPECT_EQ(get_meta(*watch, "indexing_file_once").value(), std::nullopt) << "run " << run;
      EXPECT_EQ(state_of(db, clip), "pending") << "run " << run;
    }
  }
  Output last = run({"index", "--detached"});
  ASSERT_EQ(last.status.code, 0) << last.lines.back().dump();
  EXPECT_EQ(state_of(db, clip), "done");
  EXPECT_EQ(error_of(db, clip), "");
}

// touch reads control lines as index does: its input ending is a stop, and
// the file it was given stays pending for the next run.
TEST_F(IndexSmallFolder, TouchStopsWhenItsInputEnds) {
  Output stopped = run({"touch", root + "/a.txt"});
  ASSERT_EQ(stopped.status.code, 0);
  ASSERT_EQ(events_of(stopped), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(stopped.lines.back()["stopped"], true);
  EXPECT_EQ(stopped.lines.back()["failed"], 0);
  EXPECT_EQ(state_of(db, root + "/a.txt"), "pending");

  Output detached = run({"touch", root + "/a.txt", "--detached"});
  ASSERT_EQ(detached.status.code, 0);
  EXPECT_EQ(events_of(detached), (std::vector<std::string>{"started", "file", "finished"}));
  EXPECT_EQ(state_of(db, root + "/a.txt"), "done");
}

// A path whose details cannot be read for a reason other than its absence
// keeps its row; a path under what is now a file is gone.
TEST_F(IndexSmallFolder, TouchRemovesOnlyWhatIsReallyGone) {
  ASSERT_EQ(symlink("loop", (root + "/loop").c_str()), 0);  // any path through it fails with ELOOP
  const std::string looped = root + "/loop/x.txt", under_file = root + "/a.txt/x.txt";
  {
    auto store = open_store(db);
    ASSERT_TRUE(store.ok());
    for (const std::string& p : {looped, under_file}) {
      ASSERT_TRUE(upsert_file(*store, ScannedFile{p, root, 10, 1.0, FileKind::doc}).ok());
    }
    ASSERT_TRUE(store->exec("UPDATE files SET state = 'done'").ok());
  }
  Output t = run({"touch", looped, under_file, "--detached"});
  ASSERT_EQ(t.status.code, 0);
  EXPECT_EQ(events_of(t), (std::vector<std::string>{"finished"}));
  EXPECT_EQ(state_of(db, looped), "done");
  EXPECT_EQ(state_of(db, under_file), "none");
}

// The estimate of a folder against a first run over it, both with the speeds
// the speed test measured on this machine: the estimate counts every pass the
// run makes (long files read on included) and comes within a factor of 1.5.
TEST_F(IndexSmallFolder, TheEstimateCoversTheWholeFirstRun) {
  // Most of the work is in the long files' reading on.
  std::string passages;
  while (passages.size() < 160'000) passages += kWords;
  own_.write("small/long.txt", passages);  // about 90 passages
  std::vector<testing::PdfPage> text_pages, drawn_pages;
  for (int i = 0; i < 50; ++i) text_pages.push_back(text_page(i + 1));
  for (int i = 0; i < 36; ++i)
    drawn_pages.push_back(testing::PdfPage({"Chart " + std::to_string(i + 1), "of the bay and its soundings"}));
  own_.write("small/guide.pdf", testing::make_pdf(text_pages));
  own_.write("small/atlas.pdf", testing::make_pdf(drawn_pages));
  for (int i = 0; i < 4; ++i) own_.write("small/notes/n" + std::to_string(i) + ".txt", kWords);
  fs::create_directories(root + "/pictures");
  for (int i = 0; i < 6; ++i)
    testing::write_jpeg(root + "/pictures/p" + std::to_string(i) + ".jpg", testing::photo_like(1024, 768), 90);
  testing::make_mp3_with_cover(root + "/tide.mp3", 60.0, "Tide", "The Boats");

  // The speeds are measured before and after the run and taken together,
  // so the estimate sees the machine as busy as the run found it, and at the
  // run's own priority (it lowers itself to the background's): on a busy
  // machine a speed test at normal priority is faster than the run can be.
  ASSERT_TRUE(lower_priority_for_background().ok());
  const std::string home = own_.file("home");
  auto measure = [&] {
    Output speed = helper(shared_models(), home, {"speed"});
    EXPECT_EQ(speed.status.code, 0);
    return json::parse(testing::read_all(home + "/speed.json"));
  };
  // A machine whose load changes between the speed tests and the run can
  // put one try outside the factor however right the estimate is; an
  // estimate that leaves a pass out misses in every try.
  std::string tries;
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
    const json before = measure();
    auto began = std::chrono::steady_clock::now();
    Output index = run({"index", "--detached"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(index.status.code, 0);
    const std::vector<std::string> events = events_of(index);
    ASSERT_NE(std::find(events.begin(), events.end(), "deepening"), events.end());
    json speeds = measure();
    for (const char* key : {"image", "screenshot", "passage", "sound"})
      speeds[key] = (before[key].get<double>() + speeds[key].get<double>()) / 2;
    own_.write("home/speed.json", speeds.dump());

    Output estimate = helper(shared_models(), home, {"estimate", "--config", config});
    ASSERT_EQ(estimate.status.code, 0);
    ASSERT_FALSE(estimate.lines.empty());
    const json& record = estimate.lines.back();
    ASSERT_EQ(record["measured"], true) << record.dump();
    const double predicted = record["seconds"].get<double>();
    std::printf("estimate %.0f s, first run %.1f s, run / estimate %.2f\n%s\n%s\n", predicted, took,
                took / std::max(predicted, 1e-9), record["kinds"].dump().c_str(), speeds.dump().c_str());
    if (took <= predicted * 1.5 && took >= predicted / 1.5) return;
    tries += "run " + std::to_string(took) + " s against " + record.dump() + "\n";
  }
  ADD_FAILURE() << "no run within a factor of 1.5 of its estimate in three tries:\n" << tries;
}

}  // namespace
}  // namespace quenzo
