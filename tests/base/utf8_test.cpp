/*
 * Decodes byte strings one code point at a time and compares them with tables of expected values.
 * Each table row also goes through the counter, the validator and the lossy converter, so the four
 * must agree on where a fault starts and ends. Encoding is then checked by decoding what was
 * appended.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzo {
namespace {

// Ends only because each call moves pos forward, on broken bytes too.
std::vector<char32_t> decode_all(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(next_code_point(s, pos));
  return out;
}

constexpr char32_t R = kReplacementChar;

TEST(Utf8, DecodesWellFormedAndReplacesMaximalSubparts) {
  struct Case {
    std::string in;
    std::vector<char32_t> want;
  };
  // In "\xF0\x9F\x98" "a" the literal is split because a hex escape would otherwise take the
  // letter a as another digit.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\x7F", {U'a', 0x7F}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"\xEF\xBF\xBD", {R}},  // a real U+FFFD
      {"\xF0\x80\x80", {R, R, R}},           // overlong lead: each byte alone
      {"\xE2\x82", {R}},                     // truncated: one subpart
      {"\xE2\x82x", {R, U'x'}},
      {"\xED\xA0\x80", {R, R, R}},           // surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},    // above U+10FFFF
      {"\xC0\xAF", {R, R}},                  // overlong lead byte
      {"\xE0\x80\xAF", {R, R, R}},           // overlong three-byte form
      {"\xF0\x9F\x98", {R}},                 // three good bytes, then the end
      {"\xF0\x9F\x98" "a", {R, U'a'}},
      {"\x80\xBF", {R, R}},                  // lone continuations
      {"\xF5\x80", {R, R}},
      {"\xFF", {R}},
      {"\xC3\xC3\xA9", {R, 0xE9}},           // broken lead, then a good pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(count_code_points(c.in), c.want.size());
    std::string lossy = utf8_lossy(c.in);
    EXPECT_TRUE(is_valid_utf8(lossy));
    EXPECT_EQ(decode_all(lossy), c.want);
    // The expected list can't tell a fault from a real U+FFFD, which also decodes to R; a changed
    // byte string can.
    const bool has_fault = lossy != c.in;
    EXPECT_EQ(is_valid_utf8(c.in), !has_fault) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, AppendsEveryRangeAndReplacesNonScalars) {
  // The values sit on the edges of the encoded lengths: 0x7FF is the last of two bytes, 0x800 the
  // first of three, 0x10000 the first of four.
  for (char32_t c : {U'\0', U'A', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                     char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    append_utf8(s, c);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, pos), c);
    EXPECT_EQ(pos, s.size());
  }
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    append_utf8(s, bad);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace quenzo
