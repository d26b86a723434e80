#include "helper/run_main.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

#include "core/base/emit.h"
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

TEST(RunMain, ErrorEventJoinsCauses) {
  Error e("cannot open index");
  e.because(Error("database is locked").because("busy"));
  EXPECT_EQ(json_line(error_event(e)),
            R"({"error":"cannot open index: database is locked: busy","event":"error"})");
}

}  // namespace
}  // namespace quenzo
