// run_helper_once: one worker run to its end ("status", "estimate"), judged
// by its last output line. The run is outside the kill group (no death
// signal), but stop_helpers ends it at quit, so no call keeps a quitting
// application waiting; its standard input is the null device,
// and it is always reaped: at the time limit it is killed and the call fails
// with "the helper took too long".
//
// Answers the last line as a JSON value, or: "the helper said nothing"
// (empty output), the JSON reader's text, the text of an error line's
// "error" member, or "the helper failed". Safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/link/spawner.h"
#include "base/error.h"

namespace quenzo {

Result<nlohmann::json> run_helper_once(Spawner& spawner, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit,
                                       const std::string& self_exe = "");

// The verdict on a one-shot run's whole output (the steps after the run).
Result<nlohmann::json> judge_last_line(std::string_view output);

}  // namespace quenzo
