// The one writer of worker output lines (event lines and serve replies).
//
// json_line gives the compact JSON text of a value: keys in ascending byte
// order (nlohmann::json keeps its objects sorted), reals always with a
// fraction or exponent, NaN and infinities as null, and invalid UTF-8 in
// strings replaced by U+FFFD rather than failing.
//
// emit_line writes that text and a line feed to standard output as one whole
// line under a process-wide lock, then flushes; write errors are ignored.
// Safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quenzo {

std::string json_line(const nlohmann::json& value);
void emit_line(const nlohmann::json& value);

}  // namespace quenzo
