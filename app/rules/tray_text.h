// The tray's words for a copy of the index status: the tooltip ("Quenzo —
// reading {done} of {total}" while a run with files goes, the smaller of
// done and total first; "Quenzo — paused"; else "Quenzo") and the pause
// item's title.
#pragma once

#include <string>

#include "app/core/index_state.h"

namespace quenzo {

std::string tray_tooltip(const IndexState& state);
std::string pause_item_title(const IndexState& state);

}  // namespace quenzo
