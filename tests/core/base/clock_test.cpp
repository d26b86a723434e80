#include "core/base/clock.h"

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

}  // namespace
}  // namespace quenzo
