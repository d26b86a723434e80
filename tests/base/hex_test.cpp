/*
 * Checks that hex_lower writes two digits for each byte, high half first, keeping leading zeros:
 * 0x0f gives "0f", and no bytes give "".
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenzo {
namespace {

TEST(Hex, TwoLowerCaseDigitsAByteInOrder) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string hex;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00, 0x0f, 0xa0, 0xff}, "000fa0ff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_lower(c.bytes), c.hex);
}

}  // namespace
}  // namespace quenzo
