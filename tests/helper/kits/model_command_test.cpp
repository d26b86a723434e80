// The embedding-model download with test files from a hub on 127.0.0.1:
// events, resuming, the checks and their messages, the FFmpeg step; and the
// real `model` command of this build.
#include "helper/kits/model_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>

#include "helper/kits/download.h"
#include "platform/http/http.h"
#include "platform/process/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpServer;
using testing::ScriptedAnswer;

std::string bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class ModelDownload : public ::testing::Test {
 protected:
  ModelDownload() : env_({"QUENZO_HUB", "QUENZO_FFMPEG", "QUENZO_MODELS", "PATH"}) {
    allow_loopback_http_for_tests(true);
    env_.set("QUENZO_HUB", server_.url(""));
    env_.set("QUENZO_MODELS", dir_.file("models"));
    // FFmpeg found through its variable, so the runs do not depend on PATH.
    const std::string ffmpeg = dir_.write("bin/ffmpeg", "#!/bin/sh\n");
    fs::permissions(ffmpeg, fs::perms::owner_all);
    env_.set("QUENZO_FFMPEG", ffmpeg);
    env_.set("PATH", dir_.file("bin"));
    first_ = bytes(700000, 1);
    second_ = bytes(1300000, 2);
    sha1_ = *sha256_file(dir_.write("a.tmp", first_));
    sha2_ = *sha256_file(dir_.write("b.tmp", second_));
    files_[0] = {"model.gguf", sha1_, first_.size()};
    files_[1] = {"encoders.gguf", sha2_, second_.size()};
    models_ = dir_.file("models");
  }
  ~ModelDownload() override { allow_loopback_http_for_tests(false); }

  void serve(std::string_view name, std::vector<ScriptedAnswer> answers) {
    server_.answer(model_file_url(name).substr(server_.url("").size()), std::move(answers));
  }
  void serve(std::string_view name, ScriptedAnswer answer) { serve(name, std::vector{std::move(answer)}); }
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.header("Range").value_or("(none)"));
    return out;
  }

  struct Run {
    Status status;
    std::vector<json> events;
  };
  Run run() {
    ::testing::internal::CaptureStdout();
    Run r{download_model(models_, files_), {}};
    std::istringstream out(::testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(out, line);) r.events.push_back(json::parse(line));
    return r;
  }
  static std::vector<std::string> names(const Run& r) {
    std::vector<std::string> out;
    for (const json& e : r.events) out.push_back(e["event"].get<std::string>() + (e.contains("file") ? ":" + e["file"].get<std::string>() : ""));
    return out;
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  HttpServer server_;
  std::string first_, second_, sha1_, sha2_, models_;
  ModelFile files_[2];
};

TEST_F(ModelDownload, AddressesFollowTheHubPattern) {
  EXPECT_EQ(model_file_url("x.gguf"), server_.url("") +
                                          "/ggml-org/embeddinggemma-2-GGUF/resolve/"
                                          "bfcd298762cc34d0357ece5ebdd31791a3a374d8/x.gguf");
  const auto model = embedding_model_files();
  ASSERT_EQ(model.size(), 2u);
  EXPECT_EQ(model[0].name, "embeddinggemma-2-Q8_0.gguf");
  EXPECT_EQ(model[0].size + model[1].size, 864676480u);
  EXPECT_EQ(model[1].name, "mmproj-embeddinggemma-2-Q8_0.gguf");
}

TEST_F(ModelDownload, NothingToDoWhenEverythingIsPresent) {
  dir_.write("models/model.gguf", "trusted by name");
  dir_.write("models/encoders.gguf", "trusted by name");
  const Run r = run();
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.events, (std::vector<json>{{{"event", "checking"}, {"file", "FFmpeg"}},
                                         {{"event", "finished"}, {"total", 2000000}}}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownload, FetchesTheMissingFileAfterThePresentOne) {
  dir_.write("models/model.gguf", first_);
  ScriptedAnswer slow = testing::ranged_answer(second_);
  slow.piece = 1 << 20;
  slow.pause = std::chrono::milliseconds(300);
  serve("encoders.gguf", slow);
  const Run r = run();
  ASSERT_TRUE(r.status.ok()) << r.status.error().text();
  const auto seen = names(r);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.back(), "finished");
  EXPECT_EQ(seen[seen.size() - 2], "checking:FFmpeg");
  EXPECT_EQ(r.events[r.events.size() - 3], json({{"event", "progress"}, {"file", "encoders.gguf"}, {"done", 2000000},
                                                 {"total", 2000000}}));
  EXPECT_EQ(seen[seen.size() - 4], "checking:encoders.gguf");
  for (const json& e : r.events)
    if (e["event"] == "progress") {
      EXPECT_GE(e["done"].get<std::uint64_t>(), first_.size());
    }
  EXPECT_EQ(testing::read_all(models_ + "/encoders.gguf"), second_);
  EXPECT_FALSE(fs::exists(models_ + "/encoders.gguf.part"));
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=0-"});
}

TEST_F(ModelDownload, AWholePartialFileIsCheckedWithoutARequest) {
  dir_.write("models/model.gguf", first_);
  dir_.write("models/encoders.gguf.part", second_);
  ASSERT_TRUE(run().status.ok());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(testing::read_all(models_ + "/encoders.gguf"), second_);

  fs::remove(models_ + "/encoders.gguf");
  std::string wrong = second_;
  wrong[0] ^= 1;
  dir_.write("models/encoders.gguf.part", wrong);
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(),
            "encoders.gguf didn't arrive whole (its checksum is wrong): it will be downloaded again");
  EXPECT_EQ(names(r), std::vector<std::string>{"checking:encoders.gguf"});
  EXPECT_FALSE(fs::exists(models_ + "/encoders.gguf.part"));
}

TEST_F(ModelDownload, AShortBodyKeepsItsPartForTheNextRun) {
  ScriptedAnswer early = testing::body_answer(first_);
  early.send_bytes = 250000;
  early.no_content_length = true;
  serve("model.gguf", std::vector<ScriptedAnswer>{early, testing::ranged_answer(first_)});
  serve("encoders.gguf", testing::ranged_answer(second_));
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(), "model.gguf stopped at 250000 of 700000 bytes: run it again to go on");
  EXPECT_EQ(fs::file_size(models_ + "/model.gguf.part"), 250000u);

  ASSERT_TRUE(run().status.ok());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-", "bytes=250000-", "bytes=0-"}));
  EXPECT_EQ(testing::read_all(models_ + "/model.gguf"), first_);
  EXPECT_EQ(testing::read_all(models_ + "/encoders.gguf"), second_);
}

TEST_F(ModelDownload, AServerIgnoringTheRangeStartsTheFileAgain) {
  dir_.write("models/model.gguf.part", std::string(1000, 'z'));
  dir_.write("models/encoders.gguf", second_);
  serve("model.gguf", testing::body_answer(first_));
  ASSERT_TRUE(run().status.ok());
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1000-"});
  EXPECT_EQ(testing::read_all(models_ + "/model.gguf"), first_);
}

TEST_F(ModelDownload, RequestFailuresNameTheFile) {
  const Run r = run();  // nothing served: 404
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(), "can't download model.gguf: the server answered 404 Not Found");
  EXPECT_FALSE(fs::exists(models_ + "/model.gguf.part"));
}

TEST_F(ModelDownload, MissingFFmpegIsANoteNotAFailure) {
  dir_.write("models/model.gguf", first_);
  dir_.write("models/encoders.gguf", second_);
  env_.unset("QUENZO_FFMPEG");
  env_.set("PATH", dir_.file("empty"));
  const Run r = run();
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[1], json({{"event", "note"}, {"note", "FFmpeg: ffmpeg isn't installed: install the system's ffmpeg package"}}));
  EXPECT_EQ(r.events[2]["event"], "finished");
}

TEST_F(ModelDownload, AFileWithoutAKnownChecksumIsRefused) {
  files_[0].sha256 = "";
  serve("model.gguf", testing::ranged_answer(first_));
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(), "this build lacks the checksum of model.gguf, so it won't download it");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownload, TheModelCommandOfThisBuild) {
  ChildOptions o;
  o.env = {{"QUENZO_HOME", dir_.file("home")}, {"QUENZO_MODELS", models_}, {"QUENZO_HUB", server_.url("")}};
  auto child = ChildProcess::start({QUENZO_HELPER_PATH, "model"}, o);
  ASSERT_TRUE(child.ok());
  std::istringstream out(child->read_all().value());
  std::vector<json> lines;
  for (std::string l; std::getline(out, l);) lines.push_back(json::parse(l));
  const ExitStatus status = child->wait().value();
  ASSERT_FALSE(lines.empty());
  if (embedding_model_files()[0].sha256.empty()) {
    EXPECT_EQ(lines.back(), json({{"event", "error"},
                                  {"error", "this build lacks the checksum of embeddinggemma-2-Q8_0.gguf, so it "
                                              "won't download it"}}));
    EXPECT_NE(status.code, 0);
  } else {
    // The loopback hub is refused by the real program: only https counts.
    EXPECT_EQ(lines.back()["event"], "error");
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quenzo
