#include "core/readers/documents/text_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace quenzo {
namespace {

std::string utf16(std::u16string_view s, bool little_endian, bool bom = true) {
  std::string out;
  if (bom) out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : s) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out.push_back(little_endian ? lo : hi);
    out.push_back(little_endian ? hi : lo);
  }
  return out;
}

TEST(DecodeText, GuessesTheEncoding) {
  const std::string hundred(99, 'a');
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"plain ASCII", "hello", "hello"},
      {"valid UTF-8 kept", "Nguy\xE1\xBB\x85n", "Nguy\xE1\xBB\x85n"},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBFhi", "hi"},
      {"UTF-8 BOM: invalid bytes replaced, never Latin-1", "\xEF\xBB\xBF\xE9\xE9",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // One replacement in five characters is more than one in twenty.
      {"Latin-1 Héllo", "H\xE9llo", "H\xC3\xA9llo"},
      {"one stray byte in 100 characters", hundred + "\xFF", hundred + "\xEF\xBF\xBD"},
      {"Latin-1 keeps control bytes as their code points", "\x80\x01",
       "\xC2\x80\x01"},
      {"UTF-16 LE with BOM", utf16(u"Hé€", true), "H\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16 BE with BOM", utf16(u"Hé€", false), "H\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16 surrogate pair", utf16(u"\xD83D\xDE00", true), "\xF0\x9F\x98\x80"},
      {"UTF-16 unpaired surrogates", utf16(u"\xDE00x\xD83D", true),
       "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"UTF-16 odd last byte dropped", utf16(u"ab", true) + "c", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes), c.want) << c.name;
}

TEST(DecodeText, TwentyCharactersPerReplacementIsTheEdge) {
  // Exactly 1 in 20 keeps UTF-8; more goes to Latin-1. The bytes E2 82
  // (a cut-off euro sign) are one maximal subpart, so one U+FFFD.
  const std::string at_edge = std::string(19, 'a') + "\xE2\x82";
  EXPECT_EQ(decode_text(at_edge), std::string(19, 'a') + "\xEF\xBF\xBD");
  const std::string past_edge = std::string(18, 'a') + "\xE2\x82";
  EXPECT_EQ(decode_text(past_edge), std::string(18, 'a') + "\xC3\xA2\xC2\x82");
  // A real U+FFFD in the input counts like a replacement: 32 characters,
  // two U+FFFD, so Latin-1 (counting only the stray FF would keep UTF-8).
  const std::string real_fffd = std::string(30, 'a') + "\xEF\xBF\xBD\xFF";
  EXPECT_EQ(decode_text(real_fffd).substr(30), "\xC3\xAF\xC2\xBF\xC2\xBD\xC3\xBF");
}

TEST(DecodeText, UTF16WithoutMarkIsReadAsBytes) {
  const std::string bytes = utf16(u"hi", true, false);  // 68 00 69 00
  EXPECT_EQ(decode_text(bytes), bytes);                 // valid UTF-8 as it stands
}

TEST(DecodeText, RandomBytesAlwaysGiveValidText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 300, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    EXPECT_TRUE(is_valid_utf8(decode_text(bytes)));
  }
}

}  // namespace
}  // namespace quenzo
