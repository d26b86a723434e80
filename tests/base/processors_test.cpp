#include "base/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "base/pool.h"

namespace quenzo {
namespace {

TEST(Processors, TheMaskCutToTheQuota) {
  struct Case {
    unsigned mask;     // processors in the mask; 0: unknown
    double quota;      // processors; 0: none
    unsigned machine;  // the machine's count
    int processors;
  };
  const Case cases[] = {
      {4, 0, 8, 4},     // confined to four of eight
      {8, 0, 8, 8},     // the whole machine
      {0, 0, 8, 8},     // mask unknown: the machine
      {0, 0, 0, 1},     // nothing known: one
      {8, 2, 8, 2},     // a quota of two processors
      {8, 1.5, 8, 2},   // a half rounds up
      {8, 1.4, 8, 1},
      {8, 0.2, 8, 1},   // a small quota still leaves one
      {2, 6, 8, 2},     // a quota above the mask: the mask
      {0, 3, 16, 3},    // unknown mask, a quota
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processors_for(c.mask, c.quota, c.machine), c.processors)
        << c.mask << " " << c.quota << " " << c.machine;
  }
}

// The default pool follows the mask it is made under, not the machine.
TEST(Processors, PoolsFollowTheCallingThreadsMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "a single processor: no narrower mask";
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int made = 0;
  unsigned seen = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    seen = mask_processors();
    made = Pool(0).size();
  }).join();
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(made, processors_for(1, processor_quota(), std::thread::hardware_concurrency()));
  EXPECT_EQ(mask_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
}

}  // namespace
}  // namespace quenzo
