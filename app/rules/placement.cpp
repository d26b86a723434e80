/*
 * Picks the monitor for the panel, then works out the panel's corner on it.
 */
#include "app/rules/placement.h"

#include <cmath>
#include <limits>

namespace quenzo {

std::optional<Rect> panel_monitor(std::optional<Point> cursor, const std::vector<Rect>& monitors,
                                  std::optional<Rect> fallback) {
  if (cursor) {
    for (const auto& m : monitors) {
      // Doubles, so left + width cannot overflow 32 bits.
      double l = m.left, t = m.top;
      // The far edges are excluded: with monitors at 0 and 1920, each 1920 wide, x = 1920 belongs
      // to the second alone.
      if (l <= cursor->x && cursor->x < l + m.width && t <= cursor->y && cursor->y < t + m.height) return m;
    }
  }
  return fallback;
}

IntPoint panel_position(const Rect& monitor, std::int32_t panel_width, std::int32_t panel_height) {
  // Differences as signed 32-bit values: a monitor smaller than the panel
  // gives a negative offset, never a wrapped one.
  auto dx = static_cast<std::int32_t>(static_cast<std::int64_t>(monitor.width) - panel_width);
  auto dy = static_cast<std::int32_t>(static_cast<std::int64_t>(monitor.height) - panel_height);
  // Cuts towards zero: height 1080 and a 400 panel leave 680, and 231.2 becomes 231.
  double t = std::trunc(static_cast<double>(dy) * 0.34);
  constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  if (t < lo) t = lo;
  if (t > hi) t = hi;
  return {static_cast<std::int32_t>(monitor.left + dx / 2), static_cast<std::int32_t>(monitor.top + static_cast<std::int32_t>(t))};
}

}  // namespace quenzo
