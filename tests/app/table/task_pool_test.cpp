#include "app/table/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

TEST(TaskPool, BlockedTasksNeverHoldBackANewOne) {
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> blocked{0}, done{0};
  {
    TaskPool pool(8);
    for (int i = 0; i < 3; ++i)
      pool.submit([&] {
        ++blocked;
        std::unique_lock<std::mutex> hold(lock);
        cv.wait(hold, [&] { return release; });
        ++done;
      });
    ASSERT_TRUE(testing::eventually([&] { return blocked == 3; }));
    std::atomic<bool> ran{false};
    pool.submit([&] { ran = true; });
    EXPECT_TRUE(testing::eventually([&] { return ran.load(); }));
    {
      std::lock_guard<std::mutex> hold(lock);
      release = true;
    }
    cv.notify_all();
  }
  EXPECT_EQ(done, 3);
}

TEST(TaskPool, ThreadsAreReusedForCallsInARow) {
  TaskPool pool(8);
  std::atomic<int> n{0};
  for (int i = 0; i < 1000; ++i) {
    pool.submit([&] { ++n; });
    ASSERT_TRUE(testing::eventually([&] { return n == i + 1; }));
  }
  EXPECT_LE(pool.threads(), 2u);
}

TEST(TaskPool, PastTheMostTasksQueueAndAllRun) {
  std::atomic<int> n{0};
  {
    TaskPool pool(2);
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++n; });
    EXPECT_LE(pool.threads(), 2u);
    EXPECT_TRUE(testing::eventually([&] { return n == 50; }));
  }
  EXPECT_EQ(n, 50);
}

// At the application's end the running tasks finish and the queued ones
// are dropped: a queue of slow calls must not hold the quit up.
TEST(TaskPool, AtTheEndQueuedTasksAreDroppedAndRunningOnesFinish) {
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, finished{0}, queued_ran{0};
  std::thread releaser;
  {
    TaskPool pool(2);
    for (int i = 0; i < 2; ++i)
      pool.submit([&] {
        ++running;
        std::unique_lock<std::mutex> hold(lock);
        cv.wait(hold, [&] { return release; });
        ++finished;
      });
    ASSERT_TRUE(testing::eventually([&] { return running == 2; }));
    for (int i = 0; i < 5; ++i) pool.submit([&] { ++queued_ran; });
    // Released only once the pool is ending (its destructor is waiting).
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
      }
      cv.notify_all();
    });
  }
  releaser.join();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(queued_ran, 0);
}

// The settings' saves: one thread, in the order they came, and a save still
// queued when the application ends is made, not dropped.
TEST(TaskPool, OneThreadMadeToFinishRunsEveryTaskInOrder) {
  std::mutex lock;
  std::vector<int> order;
  std::atomic<bool> go{false};
  std::thread releaser;
  {
    TaskPool pool(1, true);
    pool.submit([&] {
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 20; ++i)
      pool.submit([&, i] {
        std::lock_guard<std::mutex> hold(lock);
        order.push_back(i);
      });
    EXPECT_EQ(pool.threads(), 1u);
    // Released only once the pool is ending (its destructor is waiting).
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      go = true;
    });
  }
  releaser.join();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace quenzo
