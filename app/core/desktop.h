// Desktop: what the core asks of the windows, the tray and the hotkey, which
// the shell provides (a recording fake in tests). Called from any thread and
// without any lock of App held; the shell moves the work to its own thread.
#pragma once

#include <string>

#include "app/core/index_state.h"
#include "base/error.h"

namespace quenzo {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The tray's share of refresh_tray: its tooltip and the pause item's title
  // for this copy of the index status.
  virtual void show_index_state(const IndexState& state) = 0;
  // Registers the global shortcut written as the settings screen writes it
  // ("Ctrl+Shift+Space"); the failure's text is the bare reason (a text that
  // does not parse, a shortcut another program holds, no shortcut support),
  // which apply_settings puts into the sentence the user sees.
  virtual Status register_hotkey(const std::string& shortcut) = 0;
  virtual void unregister_hotkey(const std::string& shortcut) = 0;
};

// A desktop with nothing to show (a headless run).
class NoDesktop : public Desktop {
 public:
  void show_index_state(const IndexState&) override {}
  Status register_hotkey(const std::string&) override {
    return Error("no desktop to register shortcuts with");
  }
  void unregister_hotkey(const std::string&) override {}
};

}  // namespace quenzo
