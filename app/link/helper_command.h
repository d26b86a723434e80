// The worker's command: the program "quenzo-helper" in the folder of the
// application's own executable (never a PATH search), with the given
// arguments, each one argv entry as raw bytes. Nothing is started here.
//
// self_exe names the application's executable; empty means /proc/self/exe
// (tests name a folder of their own). Failures: the system's text when the
// executable's path cannot be read, "the app has no folder", and
// "quenzo-helper is missing from {folder}".
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace quenzo {

inline constexpr const char* kHelperName = "quenzo-helper";

// argv: the worker's path, then the arguments.
Result<std::vector<std::string>> helper_command(const std::vector<std::string>& args,
                                                const std::string& self_exe = "");

}  // namespace quenzo
