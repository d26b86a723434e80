/*
 * Drives a pool of several sizes through its public calls and checks that the results never depend
 * on the size. Jobs count their visits in atomics or write to slots chosen by index, so a skipped
 * or repeated index shows up. The checks read plain results straight after each call, so the calls
 * must return only when their work is done.
 */
#include "base/pool.h"
#include "base/processors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace quenzo::testing {
namespace {

TEST(Pool, SizeIsWhatWasAskedOrEveryUsableProcessor) {
  EXPECT_EQ(Pool(1).size(), 1);
  EXPECT_EQ(Pool(3).size(), 3);
  // The processors this process may use (under taskset, fewer than the
  // machine has).
  EXPECT_EQ(Pool(0).size(), usable_processors());
  EXPECT_EQ(default_pool().size(), Pool(0).size());
}

TEST(Pool, BesideRunsBothJobsAndTheBackgroundMayFanOut) {
  // The background job calls for_each on the same pool, so size 1 is the tight case: waiting there
  // for a free thread would hang.
  for (int size : {1, 2, 4}) {
    Pool pool(size);
    std::vector<std::atomic<int>> runs(5000);
    // Plain variables are enough here, since the second job runs on the calling thread, as the
    // check below confirms.
    std::thread::id foreground_thread;
    std::uint64_t foreground_sum = 0;
    pool.beside(
        [&] { pool.for_each(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); }); },
        [&] {
          foreground_thread = std::this_thread::get_id();
          for (std::uint64_t i = 0; i < 1000; ++i) foreground_sum += i;
        });
    EXPECT_EQ(foreground_thread, std::this_thread::get_id()) << size;
    // 0 + 1 + ... + 999 = 999 * 1000 / 2 = 499500.
    EXPECT_EQ(foreground_sum, 499500u);
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << size << " " << i;
  }
}

TEST(Pool, RunsEveryIndexOnceAndPlacesResultsByIndex) {
  for (int size : {1, 2, 3, 8}) {
    Pool pool(size);
    std::vector<std::atomic<int>> runs(10007);
    pool.for_each(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    const std::vector<std::uint64_t> squares =
        pool.map<std::uint64_t>(5000, [](std::size_t i) { return std::uint64_t{i} * i; });
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
    // A count of zero must return without calling the function even once.
    pool.for_each(0, [](std::size_t) { FAIL(); });
  }
}

TEST(Pool, ArgmaxKeepsTheLowerIndexOnTiesAndSkipsNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> scores(20000, 0.5f);
  scores[0] = nan;
  scores[7001] = 3.0f;
  scores[15000] = 3.0f;  // same score later: loses
  scores[19999] = nan;
  for (int size : {1, 2, 3, 8}) {
    Pool pool(size);
    // Cut into stretches of 4096, index 7001 falls in the second and 15000 in the fourth, so the
    // tie must also hold when partial results are merged.
    for (std::size_t block : {1u, 7u, 4096u}) {
      auto best = parallel_argmax(pool, scores.size(), [&](std::size_t i) { return scores[i]; },
                                  block);
      ASSERT_TRUE(best);
      EXPECT_EQ(best->second, 7001u);
      EXPECT_EQ(best->first, 3.0f);
    }
  }
  Pool pool(2);
  EXPECT_FALSE(parallel_argmax(pool, 0, [](std::size_t) { return 1.0f; }));
  // Nine scores that are all NaN leave no winner, just as an empty range does.
  EXPECT_FALSE(parallel_argmax(pool, 9, [&](std::size_t) { return nan; }));
  auto all_equal = parallel_argmax(pool, 9000, [](std::size_t) { return -1.0f; }, 100);
  ASSERT_TRUE(all_equal);
  EXPECT_EQ(all_equal->second, 0u);
}

TEST(Pool, PoolsOfDifferentSizesLiveSideBySide) {
  Pool one(1), two(2), eight(8);
  std::vector<double> a = one.map<double>(1000, [](std::size_t i) { return std::sqrt(double(i)); });
  std::vector<double> b = two.map<double>(1000, [](std::size_t i) { return std::sqrt(double(i)); });
  std::vector<double> c =
      eight.map<double>(1000, [](std::size_t i) { return std::sqrt(double(i)); });
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

}  // namespace
}  // namespace quenzo::testing
