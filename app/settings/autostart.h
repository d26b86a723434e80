// The autostart entry: an XDG desktop entry at
// $XDG_CONFIG_HOME/autostart/app.quenzo.search.desktop (~/.config when
// XDG_CONFIG_HOME is unset, empty or relative) that starts the program by
// its absolute path with "--hidden" when the user logs in. Written under a
// temporary name and renamed; turning it off removes the file.
#pragma once

#include <string>

#include "base/error.h"

namespace quenzo {

inline constexpr const char* kAutostartName = "app.quenzo.search.desktop";

std::string autostart_entry_path();

// The program as the first word of an Exec line: always double-quoted,
// with ", `, $ and \ escaped inside the quotes, then every \ doubled for
// the key file and % written %%. Fails for a path with a line break or a
// control character, or one that is not UTF-8, which an entry can't hold.
Result<std::string> desktop_exec_program(const std::string& program);

// The whole entry for this program.
Result<std::string> autostart_entry_text(const std::string& program);

// Writes or removes the entry. `program` is absolute; "" reads /proc/self/exe.
Status set_autostart(bool enabled, const std::string& program = "");

}  // namespace quenzo
