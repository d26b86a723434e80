// ASCII letter case for protocol words, file name endings, program and
// device names: only A-Z change or compare as a-z, and every other byte
// (UTF-8 included) stands for itself, whatever the process's locale. Text a
// user reads is folded by core/text instead. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quenzo {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A copy of s with A-Z as a-z.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal byte for byte once A-Z count as a-z.
constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace quenzo
