// The index and touch commands run as the real worker program over a folder
// made here, with the real engine on the tiny random-weight model.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/store/file_table.h"
#include "core/store/store.h"
#include "platform/process/process.h"
#include "tests/support/image_maker.h"
#include "tests/support/onnx_maker.h"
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
  std::string state_of(const std::string& path) {
    auto store = open_store(db_);
    auto row = file_by_path(*store, path);
    return row.ok() && row->has_value() ? (*row)->state : "none";
  }

  testing::TempDir home_;
  std::string root_, config_, db_;
};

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
