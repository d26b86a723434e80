/*
 * Checks the length, alphabet and variety of random hex tokens.
 */
#include "base/random_token.h"

#include <gtest/gtest.h>

#include <set>

namespace quenzo {
namespace {

TEST(RandomToken, HexOfTheAskedBytesAndNeverTheSame) {
  for (std::size_t bytes : {0u, 1u, 16u, 32u, 300u}) {
    auto token = random_hex(bytes);
    ASSERT_TRUE(token) << token.error().text();
    // Two digits a byte: 0 bytes give an empty token, 300 give 600 digits.
    EXPECT_EQ(token->size(), 2 * bytes);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(random_hex(16).value());
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quenzo
