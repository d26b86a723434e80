#include "app/link/one_shot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/link/helper_command.h"
#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::AppTest;
using testing::read_all;

TEST(JudgeLastLine, TakesTheLastLineOnly) {
  struct Case {
    std::string output;
    std::string answer;  // the value's JSON, or "error: " and the text
  } cases[] = {
      {"{\"event\":\"progress\"}\n{\"counts\":{}}\n", "{\"counts\":{}}"},
      {"a\n{\"n\":1}", "{\"n\":1}"},
      {"1\r\n2\r\n", "2"},
      {"7\n", "7"},
      {"{\"event\":\"error\",\"error\":\"no index here\"}\n", "error: no index here"},
      {"{\"event\":\"error\"}\n", "error: the helper failed"},
      {"{\"event\":\"error\",\"error\":3}\n", "error: the helper failed"},
      {"", "error: the helper said nothing"},
  };
  for (const auto& c : cases) {
    auto r = judge_last_line(c.output);
    EXPECT_EQ(r.ok() ? r->dump() : "error: " + r.error().text(), c.answer) << c.output;
  }
  // One empty line, or text after the last line feed, is no JSON.
  for (std::string bad : {"\n", "{}\n\n", "{}\nnot json"}) {
    auto r = judge_last_line(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().text().find("parse error"), std::string::npos) << r.error().text();
  }
}

TEST(HelperCommand, FindsTheWorkerBesideTheApplicationOnly) {
  testing::TempDir dir;
  auto missing = helper_command({"status"}, dir.file("quenzo"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "quenzo-helper is missing from " + dir.path());
  EXPECT_EQ(helper_command({"status"}, "quenzo").error().text(), "the app has no folder");

  // Any kind of entry passes the lookup; a folder then fails to start.
  ASSERT_EQ(::mkdir(dir.file("quenzo-helper").c_str(), 0700), 0);
  auto argv = helper_command({"estimate", "--config", "/a b/c d.json"}, dir.file("quenzo"));
  ASSERT_TRUE(argv.ok());
  EXPECT_EQ(*argv, (std::vector<std::string>{dir.file("quenzo-helper"), "estimate", "--config",
                                             "/a b/c d.json"}));
  Spawner spawner;
  auto run = run_helper_once(spawner, {"status"}, std::chrono::seconds(5), dir.file("quenzo"));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().text(), "Permission denied");
}

// The web processes' allocator thresholds (set in the shell's environment)
// are not passed on to workers; the rest of the environment is.
TEST(Spawner, LeavesThePageAllocatorThresholdsOutOfTheWorkersEnvironment) {
  ASSERT_EQ(::setenv("MALLOC_MMAP_THRESHOLD_", "131072", 1), 0);
  ASSERT_EQ(::setenv("MALLOC_TRIM_THRESHOLD_", "131072", 1), 0);
  ASSERT_EQ(::setenv("QUENZO_SPAWN_PROBE", "kept", 1), 0);
  Spawner spawner;
  auto run = spawner.spawn({"/usr/bin/env"}, {});
  ::unsetenv("MALLOC_MMAP_THRESHOLD_");
  ::unsetenv("MALLOC_TRIM_THRESHOLD_");
  ::unsetenv("QUENZO_SPAWN_PROBE");
  ASSERT_TRUE(run.ok()) << run.error().text();
  std::string seen;
  char buf[4096];
  ssize_t got;
  while ((got = ::read(run->output.get(), buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(got));
  ASSERT_TRUE(run->child->wait().ok());
  EXPECT_NE(seen.find("QUENZO_SPAWN_PROBE=kept\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("MALLOC_MMAP_THRESHOLD_"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("MALLOC_TRIM_THRESHOLD_"), std::string::npos) << seen;
}

class OneShot : public AppTest {};

TEST_F(OneShot, RunsToTheEndAndPassesArgumentsWhole) {
  script("estimate", "args " + workers.file("args") +
                         "\nout {\"event\":\"walking\"}\nout {\"files\":3,\"seconds\":1.5}\nexit 1\n");
  Spawner spawner;
  auto r = run_helper_once(spawner, {"estimate", "--config", "/x y/z.json"},
                           std::chrono::seconds(20), workers.file("quenzo"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, json::parse(R"({"files":3,"seconds":1.5})"));  // exit code 1 is not looked at
  EXPECT_EQ(read_all(workers.file("args")), testing::nul_joined({"estimate", "--config", "/x y/z.json"}));
  EXPECT_TRUE(testing::no_children());
}

TEST_F(OneShot, IsKilledAndReapedAtItsLimitAndStaysOutOfTheKillGroup) {
  script("status", "pidfile " + workers.file("pid") + "\nsleep 30000\nout {}\n");
  Spawner spawner;
  std::thread watch([&] {
    ASSERT_TRUE(testing::eventually([&] { return !read_all(workers.file("pid")).empty(); }));
    EXPECT_TRUE(spawner.group().empty());  // no death signal
  });
  auto r = run_helper_once(spawner, {"status"}, std::chrono::milliseconds(1500),
                           workers.file("quenzo"));
  watch.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the helper took too long");
  EXPECT_TRUE(testing::no_children());
}

}  // namespace
}  // namespace quenzo
