/*
 * Turns an index status into the tray's words; progress comes before pause, so a run still going
 * while paused shows its counts.
 */
#include "app/rules/tray_text.h"

#include <algorithm>

namespace quenzo {

std::string tray_tooltip(const IndexState& s) {
  if (s.running && s.total > 0)
    return "Quenzo \u2014 reading " + std::to_string(std::min(s.done, s.total)) + " of " + std::to_string(s.total);
  if (s.paused) return "Quenzo \u2014 paused";
  return "Quenzo";
}

std::string pause_item_title(const IndexState& s) { return s.paused ? "Resume indexing" : "Pause indexing"; }

}  // namespace quenzo
