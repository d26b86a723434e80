// UTF-8 decoding and encoding that never fails. Ill-formed input decodes as
// U+FFFD, one per maximal subpart of an ill-formed sequence (the practice of
// the Unicode standard and of WHATWG's decoder): surrogates, overlong forms
// and values above U+10FFFF are ill-formed. Pure functions, safe from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenzo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point starting at s[pos] and moves pos past it (past the
// maximal subpart when ill-formed, giving U+FFFD). pos must be < s.size().
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of c; surrogates and values above U+10FFFF are
// written as U+FFFD, so the output is always valid.
void append_utf8(std::string& out, char32_t c);

// The text with every ill-formed part replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Code points as decoded by next_code_point (each U+FFFD counts one).
std::size_t count_code_points(std::string_view s);

bool is_valid_utf8(std::string_view s);

}  // namespace quenzo
