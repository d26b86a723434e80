// The status and estimate records, printed by the commands themselves over
// files and folders made here (sparse files stand in for large ones).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/emit.h"
#include "core/store/meta.h"
#include "core/settings/paths.h"
#include "core/store/store.h"
#include "helper/commands/status_command.h"
#include "helper/commands/status_records.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class StatusCommands : public ::testing::Test {
 protected:
  StatusCommands() {
    env_.set("QUENZO_HOME", dir_.file("home"));
    env_.set("QUENZO_MODELS", dir_.file("models"));
  }

  // Runs a command in this process and gives its one printed line.
  json run(Status (*command)(const Args&), const std::vector<std::string>& arguments) {
    ::testing::internal::CaptureStdout();
    Status status = command(parse_args(arguments));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    return json::parse(out);
  }

  std::string sparse(const std::string& name, std::uint64_t size) {
    std::string path = dir_.write(name, "");
    fs::resize_file(path, size);
    return path;
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_FFMPEG"};
};

TEST_F(StatusCommands, StatusWithNothingInPlaceCreatesNothing) {
  const std::string db = dir_.file("nowhere/index.db");
  const std::string tool = dir_.write("bin/ffmpeg", "#!/bin/sh\n");
  fs::permissions(tool, fs::perms::owner_all);
  env_.set("QUENZO_FFMPEG", tool);
  json status = run(run_status, {"status", "--db", db});
  EXPECT_EQ(status["counts"], json::parse(R"({"by_kind":[],"failed":0,"files":0,"partial":0,
      "pending":0,"segments":0,"vectors":0})"));
  EXPECT_EQ(status["ffmpeg"], tool);
  EXPECT_EQ(status["index"], db);
  EXPECT_EQ(status["index_bytes"], 0);
  EXPECT_EQ(status["model_missing"],
            json::array({"embeddinggemma-2-Q8_0.gguf", "mmproj-embeddinggemma-2-Q8_0.gguf"}));
  EXPECT_EQ(status["model_ready"], false);
  EXPECT_TRUE(status["speed"].is_null());
  EXPECT_EQ(status["vector_source"], vector_source_text());
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(dir_.file("nowhere")));
}

TEST_F(StatusCommands, StatusOfAnIndexWithModelsAndSpeeds) {
  const std::string db = dir_.file("index.db");
  {
    auto store = open_store(db);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->exec("INSERT INTO files(path, root, kind, size, mtime, state) VALUES"
                            "('/r/a.jpg', '/r', 'image', 1, 1.0, 'pending'),"
                            "('/r/b.pdf', '/r', 'pdf', 1, 1.0, 'failed')")
                    .ok());
  }
  // Only the model files' presence counts, not their contents.
  dir_.write("models/mmproj-embeddinggemma-2-Q8_0.gguf", "x");
  json half = run(run_status, {"status", "--db", db});
  EXPECT_EQ(half["model_missing"], json::array({"embeddinggemma-2-Q8_0.gguf"}));
  dir_.write("models/embeddinggemma-2-Q8_0.gguf", "x");
  fs::create_directories(dir_.file("home"));
  Speed speed = default_speed();
  speed.device = "gpu";
  speed.gpu_name = "Vulkan0";
  ASSERT_TRUE(save_speed(speed).ok());

  json status = run(run_status, {"status", "--db", db});
  EXPECT_EQ(status["counts"]["files"], 2);
  EXPECT_EQ(status["counts"]["pending"], 1);
  EXPECT_EQ(status["counts"]["failed"], 1);
  EXPECT_EQ(status["counts"]["by_kind"], json::parse(R"([["image",1],["pdf",1]])"));
  EXPECT_EQ(status["index_bytes"], fs::file_size(db));
  EXPECT_EQ(status["model_missing"], json::array());
  EXPECT_EQ(status["model_ready"], true);
  EXPECT_EQ(status["speed"], json::parse(R"({"agreement":null,"cpu_image":null,"device":"gpu",
      "gpu_image":null,"gpu_name":"Vulkan0","image":1.5,"passage":0.4,"screenshot":3.0,"sound":3.0})"));
}

// The status names what an index run would say of the settings: each value
// that takes its default, or the fault that would stop the run.
TEST_F(StatusCommands, StatusSaysWhatIsWrongWithTheSettings) {
  const std::string db = dir_.file("index.db");
  struct Case {
    std::string text;  // none: no settings file
    json faults;
  };
  const std::string path = dir_.file("home/config.json");
  const Case cases[] = {
      {"", json::array()},
      {R"({"theme":"dark"})", json::array()},
      {R"({"theme":5,"paused":"yes"})",
       json::array({R"("paused" in the settings is "yes", not true or false: the default false is used)",
                    R"("theme" in the settings is 5, not a text: the default "system" is used)"})},
      {R"({"roots": [)", json::array({"the settings in " + path + " are not valid JSON (at byte 12)"})},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    if (!c.text.empty()) dir_.write("home/config.json", c.text);
    EXPECT_EQ(run(run_status, {"status", "--db", db})["settings_faults"], c.faults) << c.text;
  }
  // --config names another settings file, as for the other commands.
  const std::string other = dir_.write("other.json", R"({"door":{"port":70000}})");
  EXPECT_EQ(run(run_status, {"status", "--db", db, "--config", other})["settings_faults"],
            json::array({R"("door.port" in the settings is 70000, not a whole number from 0 to 65535: the default 47600 is used)"}));
}

TEST_F(StatusCommands, StatusOfADatabaseThatWillNotOpenFails) {
  const std::string db = dir_.write("broken.db", std::string(4096, 'x'));
  ::testing::internal::CaptureStdout();
  Status status = run_status(parse_args({"status", "--db", db}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(status.ok());
}

TEST(EstimateRecord, TermsPerKindAndRounding) {
  // Every file also costs 0.01 s of storing; a passage 0.002 s of reading
  // beside the engine, a drawn page 0.05 s, a sound window or frame 0.05 s.
  const Speed speed = default_speed();
  struct {
    FileKind kind;
    std::uint64_t size;
    std::optional<PdfWork> pdf;
    double seconds;
  } rows[] = {
      {FileKind::image, 123, {}, 1.51},
      {FileKind::screenshot, 123, {}, 3.01},
      {FileKind::pdf, 5'000'000, {}, 30.11},                      // 50 pages × (0.4 × 1.5 + 0.002)
      {FileKind::pdf, 10, {}, 0.612},                             // at least one page
      {FileKind::pdf, 1'000'000'000, {}, 3010.01},                // at most the deepening's 5000 pages
      {FileKind::pdf, 10, PdfWork{2.5, 3}, 10.165},               // 2.5 × 0.402 + 3 × (3.0 + 0.05)
      {FileKind::doc, 4000, {}, 0.814},                           // 2 passages × 0.402
      {FileKind::doc, 10, {}, 0.0301},                            // a line: a twentieth of a passage
      {FileKind::doc, 1'000'000, {}, 201.01},                     // the passages past the first 40 too
      {FileKind::doc, 100'000'000, {}, 1608.01},                  // at most the deepening's 4000
      {FileKind::audio, 100, {}, 3.67},                           // half a minute at least: 1.2 × 3.05
      {FileKind::audio, 100'000'000, {}, 732.01},                 // 100 minutes, past the first 30
      {FileKind::audio, 100'000'000'000, {}, 5270.41},            // at most the deepening's 720
      {FileKind::video, 100'000'000, {}, 130.21},                 // 10 × 2.4 × 3.05 + 10 × 6 × 0.95
  };
  for (const auto& row : rows)
    EXPECT_NEAR(estimate_file_seconds(row.kind, row.size, speed, row.pdf), row.seconds, 1e-9)
        << file_kind_name(row.kind) << " " << row.size;

  Scan scan;
  scan.files = {ScannedFile{"/r/a.jpg", "/r", 100, 1.0, FileKind::image},
                ScannedFile{"/r/b.mp3", "/r", 100, 1.0, FileKind::audio}};
  scan.datasets = {"/r/data"};
  json record = estimate_record(scan, speed, false);
  // 1.5 + 3.6 = 5.1 rounds to 5, while the kinds round to 2 and 4.
  EXPECT_EQ(json_line(record),
            "{\"cloud_only\":0,\"datasets\":[\"/r/data\"],\"device\":\"cpu\",\"files\":2,\"kinds\":{"
            "\"audio\":{\"bytes\":100,\"files\":1,\"seconds\":4.0},"
            "\"doc\":{\"bytes\":0,\"files\":0,\"seconds\":0.0},"
            "\"image\":{\"bytes\":100,\"files\":1,\"seconds\":2.0},"
            "\"pdf\":{\"bytes\":0,\"files\":0,\"seconds\":0.0},"
            "\"screenshot\":{\"bytes\":0,\"files\":0,\"seconds\":0.0},"
            "\"video\":{\"bytes\":0,\"files\":0,\"seconds\":0.0}},\"measured\":false,\"seconds\":5.0}");
}

TEST_F(StatusCommands, EstimateWalksTheRootsOfTheGivenSettings) {
  const std::string root = dir_.file("docs");
  sparse("docs/report.pdf", 5'000'000);
  sparse("docs/film.mp4", 100'000'000);
  dir_.write("docs/notes.txt", std::string(4000, 'a'));
  const std::string config =
      dir_.write("config.json", json({{"roots", {{{"path", root}, {"exclude", json::array()}}}}}).dump());
  json record = run(run_estimate, {"estimate", "--config", config});
  EXPECT_EQ(record["files"], 3);
  // The sparse PDF has no pages to count: its size stands in.
  EXPECT_EQ(record["kinds"]["pdf"], json::parse(R"({"bytes":5000000,"files":1,"seconds":30.0})"));
  EXPECT_EQ(record["kinds"]["video"], json::parse(R"({"bytes":100000000,"files":1,"seconds":130.0})"));
  EXPECT_EQ(record["kinds"]["doc"]["seconds"], 1.0);
  // 30.11 + 130.21 + 0.814, and the engine's start (no model files: 0.5),
  // rounded once.
  EXPECT_EQ(record["seconds"], 162.0);
  EXPECT_EQ(record["measured"], false);
  EXPECT_EQ(record["device"], "cpu");
  EXPECT_FALSE(fs::exists(dir_.file("home/index.db")));

  // A measured record replaces the defaults.
  fs::create_directories(dir_.file("home"));
  Speed speed = default_speed();
  speed.device = "gpu";
  speed.passage = 0.1;
  ASSERT_TRUE(save_speed(speed).ok());
  json measured = run(run_estimate, {"estimate", "--config", config});
  EXPECT_EQ(measured["measured"], true);
  EXPECT_EQ(measured["device"], "gpu");
  EXPECT_EQ(measured["kinds"]["pdf"]["seconds"], 8.0);  // 50 × (0.1 × 1.5 + 0.002) + 0.01 = 7.61
}

// A PDF that opens is counted by its pages as the reader will take them:
// pages with enough text by their passages, the others as drawn pictures.
TEST_F(StatusCommands, EstimateCountsAPdfsPages) {
  std::vector<testing::PdfPage> pages;
  std::vector<std::string> lines;
  for (int i = 0; i < 24; ++i) lines.push_back("Line " + std::to_string(i) + " tells of the harbour, the boats and the tide.");
  for (int i = 0; i < 40; ++i) pages.push_back(i % 4 == 0 ? testing::PdfPage({"Chart"}) : testing::PdfPage(lines));
  const std::string pdf = dir_.write("docs/atlas.pdf", testing::make_pdf(pages));
  auto work = pdf_work(pdf);
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->drawn, 10u);
  EXPECT_GT(work->passages, 30 * 0.5);  // 30 pages of about 1150 characters
  EXPECT_LT(work->passages, 30 * 0.8);
  EXPECT_FALSE(pdf_work(dir_.write("docs/not.pdf", "no PDF")).has_value());
}

TEST_F(StatusCommands, EstimateWithoutUsableSettingsFindsNothing) {
  for (const std::string& config : {dir_.file("missing.json"), dir_.write("bad.json", "{roots:")}) {
    json record = run(run_estimate, {"estimate", "--config", config});
    EXPECT_EQ(record["files"], 0);
    EXPECT_EQ(json_line(record["seconds"]), "0.0");
    ASSERT_EQ(record["kinds"].size(), 6u);
    for (const auto& [kind, facts] : record["kinds"].items())
      EXPECT_EQ(facts, json::parse(R"({"bytes":0,"files":0,"seconds":0.0})")) << kind;
    EXPECT_EQ(record["datasets"], json::array());
  }
}

}  // namespace
}  // namespace quenzo
