#include "base/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quenzo {
namespace {

// The same clock as time(2), in seconds with a fraction.
TEST(Clock, UnixSecondsOfTheSystemClock) {
  const auto before = static_cast<double>(std::time(nullptr));
  const double now = unix_now();
  const auto after = static_cast<double>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LT(now, after + 1.0);
}

// A clock set before 1970 gives 0, never a negative time; the fraction of a
// later one is kept.
TEST(Clock, UnixSecondsBefore1970AreZero) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const struct {
    system_clock::duration since_epoch;
    double seconds;
  } cases[] = {
      {-std::chrono::hours(24 * 365), 0.0},
      {-milliseconds(1), 0.0},
      {system_clock::duration::zero(), 0.0},
      {milliseconds(1500), 1.5},
      {std::chrono::seconds(1'700'000'000), 1'700'000'000.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unix_seconds(system_clock::time_point(c.since_epoch)), c.seconds)
        << std::chrono::duration<double>(c.since_epoch).count();
}

}  // namespace
}  // namespace quenzo
