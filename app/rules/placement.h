// Where the panel opens: centred across the monitor under the cursor, its
// top at 34% of the room left below it. Everything in physical pixels of
// the whole desktop. The target is the first monitor whose full rectangle
// holds the cursor (left <= x < left + width, top <= y < top + height);
// with no cursor or none holding it, the fallback monitor; with neither,
// no placement.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quenzo {

struct Point {
  double x = 0, y = 0;
};
struct IntPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const IntPoint&) const = default;
};
struct Rect {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

std::optional<Rect> panel_monitor(std::optional<Point> cursor, const std::vector<Rect>& monitors,
                                  std::optional<Rect> fallback);

// The panel's outer top-left corner on that monitor.
IntPoint panel_position(const Rect& monitor, std::int32_t panel_width, std::int32_t panel_height);

}  // namespace quenzo
