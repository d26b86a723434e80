// Desktop: what the core asks of the windows, the tray and the hotkey, which
// the shell provides (a recording fake in tests). Called from any thread and
// without any lock of App held; the shell moves the work to its own thread.
#pragma once

#include "app/core/index_state.h"

namespace quenzo {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The tray's share of refresh_tray: its tooltip and the pause item's title
  // for this copy of the index status.
  virtual void show_index_state(const IndexState& state) = 0;
};

// A desktop with nothing to show (a headless run).
class NoDesktop : public Desktop {
 public:
  void show_index_state(const IndexState&) override {}
};

}  // namespace quenzo
