// decode_text: turns the bytes of a plain-text, HTML or RTF file into UTF-8
// text, guessing the encoding: a UTF-8 or UTF-16 byte-order mark decides;
// otherwise valid UTF-8 is kept, and bytes that are not are read as UTF-8
// with U+FFFD for each maximal ill-formed subpart, unless more than one
// character in twenty of that reading is U+FFFD, when they are read as
// Latin-1 instead. Never fails; the result is always valid UTF-8. Pure.
#pragma once

#include <string>
#include <string_view>

namespace quenzo {

std::string decode_text(std::string_view bytes);

}  // namespace quenzo
