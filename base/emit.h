// The one writer of worker output lines (event lines and serve replies).
//
// json_line gives the compact JSON text of a value: keys in ascending byte
// order (nlohmann::json keeps its objects sorted), reals always with a
// fraction or exponent, NaN and infinities as null, and invalid UTF-8 in
// strings replaced by U+FFFD rather than failing.
//
// json_line_with_text is json_line of an object with one member written as
// the given JSON text in its sorted place: the request server copies a
// request's id back as the request spelled it, which the value may not keep
// (an integer beyond 64 bits is parsed as a real).
//
// emit_line writes that text and a line feed to standard output as one whole
// line under a process-wide lock, then flushes; write errors are ignored.
// emit_text_line does the same for a line already made. Safe to call from
// any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quenzo {

std::string json_line(const nlohmann::json& value);
// The text must be one JSON value; a value without that member is written as
// json_line writes it.
std::string json_line_with_text(const nlohmann::json& object, const std::string& key,
                                std::string_view text);
void emit_line(const nlohmann::json& value);
void emit_text_line(std::string_view line);

}  // namespace quenzo
