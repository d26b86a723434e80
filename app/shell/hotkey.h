// The global shortcut through keybinder (X11 key grabs). register_hotkey
// binds the settings' text to on_press, or fails with the refusal text when
// the text cannot be read or another client holds the keys; unregister
// frees an earlier one. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace quenzo {

Status register_hotkey(const std::string& text, std::function<void()> on_press);
void unregister_hotkey(const std::string& text);

// Key grabs exist only on X11 (on Wayland the user binds `quenzo --toggle`).
bool hotkeys_available();

}  // namespace quenzo
