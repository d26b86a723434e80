#include "embed/run_threads.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

TEST(ThreadsForRun, TakesOnlyTheProcessorsOthersLeaveFree) {
  struct Case {
    int32_t most;
    unsigned processors;
    unsigned running;  // the caller included
    int32_t threads;
  };
  const Case cases[] = {
      {8, 8, 1, 8},    // only the caller runs: every thread
      {8, 8, 5, 4},    // four others
      {8, 8, 9, 1},    // eight others on eight processors: one thread, never none
      {8, 8, 40, 1},   // far more others than processors
      {4, 16, 3, 4},   // more free processors than threads
      {8, 4, 1, 4},    // fewer processors than threads
      {1, 8, 1, 1},
      {8, 8, 0, 8},    // runnable count unknown
      {8, 0, 5, 8},    // processor count unknown
      {0, 8, 1, 1},    // a bad thread count still gives one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads_for_run(c.most, c.processors, c.running), c.threads)
        << c.most << " threads, " << c.processors << " processors, " << c.running << " running";
  }
}

TEST(ThreadsForRun, ThisMachineGivesOneToMost) {
  for (int32_t most : {1, 3, 8}) {
    const int32_t now = threads_for_run_now(most);
    const int32_t lately = threads_for_run_lately(most);
    EXPECT_GE(now, 1);
    EXPECT_LE(now, most);
    EXPECT_GE(lately, 1);
    EXPECT_LE(lately, most);
  }
}

}  // namespace
}  // namespace quenzo
