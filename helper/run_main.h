// The worker's process entry: parse the arguments, run the one command they
// name, and turn its failure into one "error" event line and exit code 1.
// Unknown or missing commands print the usage line and succeed. Lines a
// command printed before failing stay printed; the error line is the last.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "helper/common/args.h"

namespace quenzo {

inline constexpr const char* kUsageLine =
    "quenzo-helper <index|touch|serve|search|speed|estimate|model|status> [--db file] [--config file]";

// The event line for a failed command: its message and every cause joined by ": ".
nlohmann::json error_event(const Error& error);

// Runs the command of args; Status is the command's own result.
// Prints the usage line for an unknown command.
Status run_command(const Args& args);

// The arguments after the program name; returns the exit code (0 or 1).
int run_main(const std::vector<std::string>& arguments);

}  // namespace quenzo
