#include "helper/run_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

#include "base/emit.h"
#include "platform/process/process.h"

namespace quenzo {
namespace {

struct HelperRun {
  std::string out;
  ExitStatus status;
};

HelperRun run_helper(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUENZO_HELPER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::start(argv);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text());
  if (!child.ok()) return {};
  HelperRun r;
  r.out = child->read_all().value();
  r.status = child->wait().value();
  return r;
}

TEST(RunMain, UnknownOrMissingCommandPrintsUsage) {
  const std::string usage = std::string(kUsageLine) + "\n";
  const std::vector<std::vector<std::string>> cases = {
      {}, {"help"}, {"HELP"}, {"frobnicate"}, {"--db", "x", "status"}};
  for (const auto& c : cases) {
    HelperRun r = run_helper(c);
    EXPECT_EQ(r.out, usage);
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0);
  }
}

TEST(RunMain, FailureIsOneErrorLineLastWithExitOne) {
  // A folder where the database should be: the store can't open it.
  testing::TempDir dir;
  HelperRun r = run_helper({"serve", "--db", dir.path()});
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.rfind(R"({"error":"can't open )", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"(","event":"error"})"), std::string::npos) << r.out;
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 1);
}

// A path on the command line that names nothing: a --config for every
// command that reads it, and search's --db, fail before anything is made or
// read (a mistyped name searched or indexed nothing and said so with exit
// 0); status on a missing database stays a record of an empty index. A
// named pipe as the settings is damage, never waited on.
TEST(RunMain, PathsThatNameNothing) {
  testing::TempDir dir;
  const std::string home = dir.file("home");
  const std::string cfg = dir.file("nowhere/settings.json");
  const std::string db = dir.file("typo/index.db");
  const std::string pipe = dir.file("pipe.json");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // With a model in place, as a search or a run by hand would have.
  ASSERT_TRUE(testing::make_tiny_models(dir.file("models")).ok());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string error;  // the error line's text; "" for none
  } cases[] = {
      {{"search", "--db", db, "cats"}, 1, "there is no index at " + db},
      {{"search", "cats", "--config", cfg}, 1, "there is no settings file at " + cfg},
      {{"index", "--config", cfg, "--db", db, "--detached"}, 1, "there is no settings file at " + cfg},
      {{"touch", "--config", cfg, "--db", db}, 1, "there is no settings file at " + cfg},
      {{"serve", "--config", cfg, "--db", db}, 1, "there is no settings file at " + cfg},
      {{"estimate", "--config", cfg}, 1, "there is no settings file at " + cfg},
      {{"status", "--config", cfg, "--db", db}, 1, "there is no settings file at " + cfg},
      {{"status", "--db", db}, 0, ""},
      {{"index", "--config", pipe, "--db", dir.file("made/index.db"), "--detached"}, 1, "the settings in " + pipe + " can't be read"},
      {{"estimate", "--config", pipe}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> argv = {QUENZO_HELPER_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildOptions o;
    o.env = {{"QUENZO_HOME", home}, {"QUENZO_MODELS", dir.file("models")}};
    auto child = ChildProcess::start(argv, o);
    ASSERT_TRUE(child.ok());
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto out = child->read_all(deadline);
    ASSERT_TRUE(out.ok()) << "no end of output: it waits";
    auto status = child->wait(deadline);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, c.code) << *out;
    std::string last = out->substr(0, out->size() - (out->ends_with('\n') ? 1 : 0));
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    nlohmann::json line = nlohmann::json::parse(last, nullptr, false);
    if (c.error.empty()) {
      EXPECT_FALSE(line.contains("error")) << *out;
    } else {
      EXPECT_EQ(line, (nlohmann::json{{"event", "error"}, {"error", c.error}})) << *out;
    }
    // Nothing made where the mistyped names point.
    EXPECT_NE(::access(dir.file("typo").c_str(), F_OK), 0);
    EXPECT_NE(::access(dir.file("nowhere").c_str(), F_OK), 0);
  }
}

TEST(RunMain, ErrorEventJoinsCauses) {
  Error e("cannot open index");
  e.because(Error("database is locked").because("busy"));
  EXPECT_EQ(json_line(error_event(e)),
            R"({"error":"cannot open index: database is locked: busy","event":"error"})");
}

}  // namespace
}  // namespace quenzo
