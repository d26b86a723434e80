// The settings' shortcut text ("Ctrl+Shift+Space": modifier names and one
// key joined by "+") as a GTK accelerator ("<Control><Shift>space"), or
// nothing when the text names no key or an unknown modifier. Modifier names
// are matched without regard to case; letters become lower case.
#pragma once

#include <optional>
#include <string>

namespace quenzo {

std::optional<std::string> hotkey_accelerator(const std::string& text);

}  // namespace quenzo
