// The small commands: the text form of a search reply, the --limit reading,
// and the ocr, search and looks commands run as the real worker program over
// an index made here (the search embeds with the tiny random-weight model).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "core/store/file_table.h"
#include "core/store/segments.h"
#include "core/store/store.h"
#include "helper/commands/small_commands.h"
#include "helper/serve/dispatcher.h"
#include "helper/state/request_engines.h"
#include "helper/state/worker_state.h"
#include "platform/process/process.h"
#include "tests/support/image_maker.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

namespace quenzo {
namespace {

using nlohmann::json;

TEST(SearchTextLines, OneLinePerHitWithMarkPlaceAndExcerpt) {
  const std::string long_excerpt = std::string(130, 'a') + "ééééééééééééééé";  // 145 characters
  json reply = {{"ms", 12.5},
                {"hits",
                 {{{"score", 2.5}, {"strong", true}, {"path", "/r/a.pdf"}, {"segment_kind", "page"}, {"loc", 3.0}},
                  {{"score", 11}, {"strong", false}, {"path", "/r/b.mp3"}, {"segment_kind", "sound"}, {"loc", 125.9}},
                  {{"score", 0.5}, {"strong", "true"}, {"path", "/r/c.mp4"}, {"segment_kind", "frame"}, {"loc", -4.0}},
                  {{"path", "/r/d.txt"}, {"segment_kind", "chunk"}, {"loc", 7.0}, {"excerpt", long_excerpt}},
                  {{"score", 1.0}, {"strong", true}, {"path", "/r/e.pdf"}, {"segment_kind", "page"}, {"loc", 2.5}},
                  {{"score", 1.0}, {"strong", true}, {"segment_kind", "page"}, {"loc", "3"}},
                  "not a hit"}}};
  EXPECT_EQ(search_text_lines(reply),
            "  2.50   /r/a.pdf · page 3\n"
            " 11.00 ~ /r/b.mp3 · 2:05\n"
            "  0.50 ~ /r/c.mp4 · 0:00\n"
            "  0.00 ~ /r/d.txt\n         " + std::string(130, 'a') + "éééééééééé\n"
            "  1.00   /r/e.pdf · page 2.5\n"
            "  1.00   \n"
            "  0.00 ~ \n"
            "(13 ms)\n");
}

TEST(SearchTextLines, NothingFoundAndTheTimeLine) {
  struct {
    json reply;
    const char* text;
  } rows[] = {
      {{{"hits", json::array()}, {"ms", 2.4}}, "Nothing found.\n(2 ms)\n"},
      {{{"hits", "none"}, {"ms", 7}}, "Nothing found.\n(7 ms)\n"},
      {json::object(), "Nothing found.\n(0 ms)\n"},
      {{{"ms", 0.5}}, "Nothing found.\n(1 ms)\n"},  // half away from zero
  };
  for (const auto& row : rows) EXPECT_EQ(search_text_lines(row.reply), row.text) << row.reply.dump();
}

TEST(ReadLimit, SignedDecimalOfThirtyTwoBits) {
  struct {
    const char* text;
    std::optional<std::int32_t> value;
  } rows[] = {{"5", 5},     {"+5", 5},          {"-5", -5},         {"007", 7},
              {"abc", {}},  {"", {}},           {"+", {}},          {"5x", {}},
              {" 5", {}},   {"2147483647", 2147483647}, {"2147483648", {}},
              {"-2147483648", -2147483647 - 1}, {"99999999999999999999", {}}, {"true", {}}};
  for (const auto& row : rows) EXPECT_EQ(read_limit(row.text), row.value) << row.text;
}

class SmallCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::make_tiny_models(dir_.file("models")).ok());
    db_ = dir_.file("index.db");
    config_ = dir_.write("config.json", "{}");
  }

  struct Out {
    std::string text;
    std::vector<json> lines;
    int code = -1;
  };
  Out helper(std::vector<std::string> args) {
    args.insert(args.begin(), QUENZO_HELPER_PATH);
    ChildOptions options;
    options.env = {{"QUENZO_HOME", dir_.file("home")}, {"QUENZO_MODELS", dir_.file("models")}};
    auto child = ChildProcess::start(args, options);
    EXPECT_TRUE(child.ok());
    if (!child.ok()) return {};
    Out out;
    out.text = child->read_all().value();
    out.code = child->wait().value().code;
    std::istringstream text(out.text);
    for (std::string line; std::getline(text, line);) {
      json parsed = json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) out.lines.push_back(parsed);
    }
    return out;
  }

  // Files whose words say "cats", so a search finds them by text whatever
  // the tiny model's vectors are.
  void add_cat_files(int count) {
    auto store = open_store(db_);
    ASSERT_TRUE(store.ok());
    for (int i = 0; i < count; ++i) {
      const std::string path = "/r/cat" + std::to_string(i) + ".txt";
      ASSERT_TRUE(upsert_file(*store, ScannedFile{path, "/r", 10, 1000.0 + i, FileKind::doc}).ok());
      auto row = file_by_path(*store, path);
      ASSERT_TRUE(row.ok() && row->has_value());
      Segment segment;
      segment.kind = SegmentKind::chunk;
      segment.modality = Modality::none;
      segment.text = "cats asleep in the sun";
      segment.loc = 1.0;
      ASSERT_TRUE(replace_segments(*store, (*row)->id, "cat.txt", {segment}, json::object(), FileState::done, 0,
                                   std::nullopt, true)
                      .ok());
    }
  }

  testing::TempDir dir_;
  std::string db_, config_;
};

TEST_F(SmallCommands, SearchWithoutWordsFails) {
  for (const auto& args : {std::vector<std::string>{"search", "--db", db_},
                           std::vector<std::string>{"search", "  ", "\t", "--db", db_}}) {
    Out out = helper(args);
    EXPECT_EQ(out.code, 1);
    ASSERT_EQ(out.lines.size(), 1u) << out.text;
    EXPECT_EQ(out.lines[0], json({{"event", "error"},
                                  {"error", "say what to look for: quenzo-helper search <words>"}}));
  }
}

TEST_F(SmallCommands, SearchPrintsTextOrTheReply) {
  add_cat_files(12);
  // A limit that does not read is 10, not the op's own 30.
  Out text = helper({"search", "cats", "--limit", "abc", "--db", db_, "--config", config_});
  ASSERT_EQ(text.code, 0) << text.text;
  std::istringstream lines(text.text);
  std::vector<std::string> all;
  int hit_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    all.push_back(line);
    if (line.find(" /r/cat") == 8) ++hit_lines;  // "%6.2f", a space, the mark, a space
  }
  EXPECT_EQ(hit_lines, 10) << text.text;
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().rfind("(", 0), 0u);
  EXPECT_EQ(all.back().substr(all.back().size() - 4), " ms)");

  Out reply = helper({"search", "cats", "--json", "--limit", "3", "--db", db_, "--config", config_});
  ASSERT_EQ(reply.code, 0) << reply.text;
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_EQ(reply.lines[0]["hits"].size(), 3u);
  EXPECT_TRUE(reply.lines[0].contains("embed_ms"));
  EXPECT_EQ(reply.lines[0]["hits"][0]["segment_kind"], "chunk");
}

// Every pool and library the worker starts threads in is sized by the
// processors the process may use: confined to two, a search asks none of
// them for more (oneTBB warns on stderr when an arena asks past the mask).
TEST_F(SmallCommands, SearchOnAFewProcessorsStartsNoThreadsPastThem) {
  add_cat_files(3);
  const std::string command = "taskset -c 0,1 env QUENZO_HOME='" + dir_.file("home") +
                              "' QUENZO_MODELS='" + dir_.file("models") + "' '" +
                              QUENZO_HELPER_PATH + "' search cats --db '" + db_ +
                              "' --config '" + config_ + "' 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string errors;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) errors.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(errors, "");
}

// The one-query command loads the engine and the vectors side by side, ahead
// of the search: its reply is still the search op's own, word for word, for
// words that are embedded, words and an excluded word, and filters alone.
TEST_F(SmallCommands, SearchAnswersAsTheSearchOpDoes) {
  add_cat_files(4);
  testing::ScopedEnv env({"QUENZO_HOME", "QUENZO_MODELS"});
  env.set("QUENZO_HOME", dir_.file("home"));
  env.set("QUENZO_MODELS", dir_.file("models"));
  {
    // Vectors a query lands on among others that stand apart: one file's
    // is the query's own.
    auto state = open_worker_store(db_, Config{});
    ASSERT_TRUE(state.ok());
    auto boats = query_vector(*state, "boats");
    ASSERT_TRUE(boats.ok()) << boats.error().text();
    std::vector<std::vector<float>> vectors = {*boats};
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int n = 0; n < 40; ++n) {
      std::vector<float> v(boats->size());
      double sum = 0.0;
      for (float& x : v) {
        x = noise(rng);
        sum += x * x;
      }
      for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
      vectors.push_back(std::move(v));
    }
    int i = 0;
    for (const auto& vec : vectors) {
      const std::string path = "/r/boat" + std::to_string(i++) + ".jpg";
      ASSERT_TRUE(upsert_file(state->store(), ScannedFile{path, "/r", 10, 2000.0 + i, FileKind::image}).ok());
      auto row = file_by_path(state->store(), path);
      ASSERT_TRUE(row.ok() && row->has_value());
      Segment segment;
      segment.kind = SegmentKind::image;
      segment.modality = Modality::image;
      segment.vec = vec;
      ASSERT_TRUE(replace_segments(state->store(), (*row)->id, "boat.jpg", {segment}, json::object(),
                                   FileState::done, 0, std::nullopt, true)
                      .ok());
    }
  }
  auto without_times = [](json reply) {
    reply.erase("ms");
    reply.erase("embed_ms");
    return reply;
  };
  for (const char* q : {"boats", "cats", "cats -boats", "kind:image", "boats kind:image"}) {
    auto state = open_worker_store(db_, Config{});
    ASSERT_TRUE(state.ok());
    auto op = handle_request(*state, {{"op", "search"}, {"q", q}, {"limit", 10}});
    ASSERT_TRUE(op.ok()) << op.error().text();
    Out out = helper({"search", q, "--json", "--db", db_, "--config", config_});
    ASSERT_EQ(out.code, 0) << out.text;
    ASSERT_EQ(out.lines.size(), 1u) << out.text;
    EXPECT_EQ(without_times(out.lines[0]), without_times(*op)) << q;
    if (std::string(q) == "boats") {
      ASSERT_FALSE(out.lines[0]["hits"].empty());
      EXPECT_EQ(out.lines[0]["hits"][0]["path"], "/r/boat0.jpg");
      EXPECT_EQ(out.lines[0]["vectors"], 41);
    }
    if (std::string(q) == "kind:image") {
      EXPECT_EQ(out.lines[0]["vectors"], 0);
    }
  }
  // With no other connection open, the command's own closes the store as
  // the last one does: its write-ahead files go.
  Out last = helper({"search", "boats", "--db", db_, "--config", config_});
  EXPECT_EQ(last.code, 0) << last.text;
  EXPECT_FALSE(std::filesystem::exists(db_ + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(db_ + "-shm"));
}

TEST_F(SmallCommands, LooksReportsWhatItDid) {
  add_cat_files(1);
  Out out = helper({"looks", "--db", db_});
  ASSERT_EQ(out.code, 0) << out.text;
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], json({{"event", "finished"}, {"done", 0}}));
}

TEST_F(SmallCommands, OcrPrintsLanguagesThenOneLinePerPicture) {
  Out empty = helper({"ocr"});
  ASSERT_EQ(empty.code, 0);
  ASSERT_EQ(empty.lines.size(), 1u);
  EXPECT_TRUE(empty.lines[0]["languages"].is_array());

  const std::string picture = dir_.file("words.jpg");
  testing::write_jpeg(picture, testing::text_picture({"Harbour boats"}, 40, 400), 95);
  Out read = helper({"ocr", picture, dir_.file("missing.png")});
  EXPECT_EQ(read.code, 1);
  ASSERT_EQ(read.lines.size(), 3u) << read.text;
  const json& line = read.lines[1];
  EXPECT_EQ(line["path"], picture);
  // The text, or the engine's failure when no OCR language is installed.
  if (line.contains("error")) {
    EXPECT_TRUE(line["error"].is_string());
  } else {
    EXPECT_EQ(line["width"], 400);
    EXPECT_TRUE(line["text"].is_string());
  }
  EXPECT_EQ(read.lines[2]["event"], "error");  // an unreadable picture ends the command
}

}  // namespace
}  // namespace quenzo
