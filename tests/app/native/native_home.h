// A desktop home of the test program's own, set before main (so before GLib
// reads and keeps its folders): HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME all lie inside one temporary folder, removed at exit. The
// system's XDG_DATA_DIRS stay, for the MIME database, thumbnailers and
// icon themes.
#pragma once

#include <string>
#include <vector>

namespace quenzo::testing {

struct NativeHome {
  std::string root;        // the temporary folder
  std::string home;        // HOME
  std::string data_home;   // XDG_DATA_HOME
  std::string config_home; // XDG_CONFIG_HOME
  std::string cache_home;  // XDG_CACHE_HOME
  std::string bin;         // a folder for the tests' fake programs
};

const NativeHome& native_home();

// Writes an executable shell script that records its argv (each argument
// followed by a NUL byte) into $QUENZO_RECORD/<name>.<pid>; returns its path.
std::string write_recording_program(const std::string& name);

// Writes <data_home>/applications/<id>.desktop starting `exec` with `code`
// (%f, %U, ...) for the MIME types given.
std::string write_desktop_entry(const std::string& id, const std::string& exec, const std::string& code,
                                const std::string& mime_types);

// Every argv recorded so far by the named program, oldest first, and removes
// their files.
std::vector<std::vector<std::string>> take_records(const std::string& name);

}  // namespace quenzo::testing
