// Opening a search result in the user's own program. The default program is
// GIO's default application for the file's content type; when its
// executable's file name is in a viewer table and a page (>= 2) or a second
// (>= 1.0) is given, that executable is started with the table's argv
// (never a shell); otherwise the file's URI goes to GIO's default launch.
//
// Only regular files that exist are opened (links resolved): programs (any
// execute bit), .desktop files and other launchers are refused, so a path
// from the page can never run something. Errors: "the file isn't there any
// more", "that isn't a file that can be opened", "that file is a program or
// a launcher, so it isn't opened from here", "the desktop couldn't open it".
// Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quenzo {

// The default program of a file: its executable as the desktop entry names
// it, and that executable's file name.
struct DefaultProgram {
  std::string executable;
  std::string name;
};

// The default program for the file's content type, or none.
std::optional<DefaultProgram> default_program_for(const std::string& path);

// Refuses what must not be opened from a path the page sent (the texts above).
Status check_openable(const std::string& path);

// The argv a viewer table gives for the program, or none (then the plain
// open applies): the page table first, then the time table.
std::optional<std::vector<std::string>> position_argv(const DefaultProgram& program, const std::string& path,
                                                      std::optional<std::uint32_t> page,
                                                      std::optional<double> second);

// The whole of open_result but the panel.
Status open_at_position(const std::string& path, std::optional<std::uint32_t> page, std::optional<double> second);

// GIO's default launch of a local path's URI.
Status open_plainly(const std::string& path);

// Starts argv[0] (looked up on PATH) with the rest as its arguments, not
// waiting for it; the child is reaped by GLib.
Status start_program(const std::vector<std::string>& argv);

}  // namespace quenzo
