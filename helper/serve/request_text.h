// Reading a request line's JSON text before and beside the parser: how deep
// its brackets nest (counted without building anything, so a line of
// brackets is refused before the parser spends memory on it), and the text
// of one top-level member exactly as the request spelled it (so an id such
// as -9223372036854775809 goes back as it came, not rounded to a real).
// Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenzo {

// The deepest nesting of arrays and objects in the text, brackets inside
// strings not counted: 0 for a scalar, 1 for {"a":1}. Meant for text about
// to be parsed; on text that is not JSON the count is only a guess.
std::size_t json_nesting_depth(std::string_view text);

// The text of the top-level object member `name` (the last one when the
// name repeats, as the parsed value keeps it) with the white space between
// its tokens taken out; none when the text is not an object or has no such
// member. The text must already have parsed as JSON.
std::optional<std::string> json_member_text(std::string_view text, std::string_view name);

}  // namespace quenzo
