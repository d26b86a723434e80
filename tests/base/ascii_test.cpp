#include "base/ascii.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

TEST(Ascii, OnlyLettersAToZChangeOrCompareAsOne) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      {"", ""},
      {"Content-Length", "content-length"},
      {"JPEG.PnG", "jpeg.png"},
      {"@[`{", "@[`{"},                              // the neighbours of A-Z and a-z
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},    // "ÉTÉ": UTF-8 bytes stand as they are
      {"\xC4\xB0", "\xC4\xB0"},                      // "İ" too, in any locale
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
    EXPECT_TRUE(ascii_equal_ignoring_case(c.text, c.lower)) << c.text;
  }
  static_assert(ascii_lower('Z') == 'z' && ascii_lower('[') == '[' && ascii_lower('z') == 'z');
}

TEST(Ascii, EqualIgnoringCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"CPU", "cpu", true},
      {"x-linked-etag", "X-Linked-ETag", true},
      {"abc", "abd", false},
      {"abc", "ab", false},        // a prefix is not equal
      {"@", "`", false},           // 0x40 and 0x60 differ by the case bit but are not letters
      {"\xC3\x89", "\xC3\xA9", false},  // "É" and "é" are not ASCII
  };
  for (const Case& c : cases)
    EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace quenzo
