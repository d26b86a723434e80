#include "helper/run_main.h"

#include <gtest/gtest.h>

#include "core/emit.h"
#include "platform/process.h"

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
  // "serve" belongs to a later build step; until then it must fail plainly.
  HelperRun r = run_helper({"serve"});
  EXPECT_EQ(r.out, R"({"error":"serve: command not built in this version","event":"error"})"
                   "\n");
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
