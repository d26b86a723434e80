#include "core/text/text.h"

#include <gtest/gtest.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace quenzo {
namespace {

using Strings = std::vector<std::string>;

TEST(CharClasses, FollowUnicodeProperties) {
  for (char32_t c : std::vector<char32_t>{0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : std::vector<char32_t>{0x08, 0x0E, 0x200B, 0x180E, 0xFEFF, 'a'})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  // letter, digit
  const std::vector<std::tuple<char32_t, bool, bool>> cases = {
      {U'a', true, false},   {U'Z', true, false},   {0xDF, true, false},  // ß
      {0xD55C, true, false},                                              // 한
      {U'7', false, true},   {0xB2, false, true},   {0xBD, false, true},  // ² ½
      {0x0663, false, true},                                              // Arabic-Indic 3
      {0x216B, true, true},                                               // Ⅻ: Nl and Alphabetic
      {U'_', false, false},  {U'@', false, false},  {U'[', false, false},
      {0x0301, false, false}, {kReplacementChar, false, false},
  };
  for (const auto& [c, letter, digit] : cases) {
    EXPECT_EQ(is_letter(c), letter) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(is_digit_char(c), digit) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(is_alphanumeric(c), letter || digit) << std::hex << static_cast<unsigned>(c);
  }
}

// Blank is white space alone: Unicode's, not ASCII's only; a stray byte or
// a zero-width space is text.
TEST(IsBlank, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {" \t\n\r\v\f", true},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", true},  // no-break, ideographic, line separator
      {"  a  ", false},
      {"\xE2\x80\x8B", false},                        // zero-width space
      {" \xFF ", false},                                // ill-formed
      {" \xE3\x80", false},                            // cut short
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(is_blank(text), blank) << text;
}

TEST(FoldText, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"0123 !?.,;:-_()[]{}'\"/\\@#", "0123 !?.,;:-_()[]{}'\"/\\@#"},
      {"ABC xyz", "abc xyz"},
      {"Nguyễn Đức", "nguyen duc"},
      {"ĐẶNG Thị Hồng", "dang thi hong"},
      {"Straße", "strasse"},
      {"Łódź", "łodz"},               // strokes other than Đ đ stay
      {"\u0130", "i"},                // dotted capital I
      {"\u1E9E", "\u00DF"},           // capital sharp s only lower-cased
      {"\uFB01", "\uFB01"},           // compatibility ligature untouched
      {"Œuvre", "œuvre"},
      {"E\u0301t\u00C9", "ete"},      // combining and precomposed alike
      {"ΆΣ", "ασ"},                   // no final-sigma context
      {"Й", "и"},
      {"\u0915\u093F", "\u0915"},     // Devanagari vowel sign i (Mc)
      {"\u0B95\u0BBE", "\u0B95"},     // Tamil vowel sign aa (Mc)
      {"\u0E01\u0E34", "\u0E01"},     // Thai sara i (Mn)
      {"a\u20DD", "a"},               // enclosing mark (Me)
      {"\uD55C", "\u1112\u1161\u11AB"},  // Hangul syllable into jamo
      {"\uAC00", "\u1100\u1161"},          // no final consonant
      {"\uFF21\uFF22", "\uFF41\uFF42"},  // fullwidth: lower-cased, not decomposed
      {"\u6F22\u5B57", "\u6F22\u5B57"},
      {"A\xFF" "b\xE2\x82", "a\uFFFD" "b\uFFFD"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(fold_text(in), want) << in;
    EXPECT_EQ(fold_with_offsets(in).text, want) << in;
  }
}

// Jamo are letters without case, so every syllable folds to exactly its NFD.
TEST(FoldText, EveryHangulSyllableFoldsToItsNfd) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (char32_t c = 0xAC00; c <= 0xD7A3; ++c) {
    UChar buf[8];
    status = U_ZERO_ERROR;
    const int32_t len = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), buf, 8, &status);
    ASSERT_TRUE(U_SUCCESS(status) && len > 0);
    std::string want;
    for (int32_t i = 0; i < len;) {
      UChar32 d;
      U16_NEXT(buf, i, len, d);
      append_utf8(want, static_cast<char32_t>(d));
    }
    std::string in;
    append_utf8(in, c);
    ASSERT_EQ(fold_text(in), want) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(FoldText, OffsetsMapEachFoldedByteToItsCharacter) {
  using Offsets = std::vector<std::size_t>;
  const std::vector<std::pair<std::string, Offsets>> cases = {
      {"", {0}},
      {"Ab", {0, 1, 2}},
      {"aß!", {0, 1, 1, 3, 4}},        // ß → ss: both bytes from offset 1
      {"Đà", {0, 2, 4}},               // "da"
      {"e\u0301x", {0, 3, 4}},         // the dropped mark contributes nothing
      {"\xE2\x82z", {0, 0, 0, 2, 3}},  // U+FFFD from the broken pair
      {"\uD55C.", {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4}},
      {"\u1E9E", {0, 0, 3}},           // ẞ → ß, two bytes
  };
  for (const auto& [in, want] : cases) {
    const FoldedText f = fold_with_offsets(in);
    EXPECT_EQ(f.offsets, want) << in;
    EXPECT_EQ(f.offsets.size(), f.text.size() + 1) << in;
  }
}

TEST(TidyParagraphs, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a \r\n b\n\n\n c  \n", "a\nb\n\nc"},
      {"", ""},
      {"\n \n\t\r\n", ""},
      {"x\r\ny", "x\ny"},
      {"a\u00A0\u3000 b", "a b"},
      {"a\n\n\n\nb\n c\n\n", "a\n\nb\nc"},
      {"one\ntwo", "one\ntwo"},  // lines are never joined
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tidy_paragraphs(in), want) << in;
}

TEST(ClipText, Table) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one two three", 7, "one\u2026"},
      {"one two three", 8, "one two\u2026"},
      {"abcdefghij", 4, "abcd\u2026"},
      {"  a \n\t b ", 10, "a b"},
      {"abcd", 4, "abcd"},
      {"", 0, ""},
      {"ééééé", 3, "ééé\u2026"},  // limit in characters, not bytes
      {"éé éé", 4, "éé\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.in, c.limit), c.want) << c.in;
}

TEST(ChunkText, CutRules) {
  struct Case {
    std::string in;
    std::size_t size;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"  hello world  ", 100, {"hello world"}},
      {" \n\t \u3000", 10, {}},
      {"", 10, {}},
      // blank line at 13 beats the sentence end at 17
      {"aaaaaaaaaaaa\n\nbb. cc dd ee ff", 20, {"aaaaaaaaaaaa", "bb. cc dd ee ff"}},
      // a blank line in the first half does not count; the sentence end at 15
      // beats the later space at 16
      {"aa\n\nbbbbbbbbbb. cccccc ddd", 20, {"aa\n\nbbbbbbbbbb.", "cccccc ddd"}},
      // a blank line beats a later single line end
      {"aaaaaaaaaaaa\n\nbbb\ncccccccc", 20, {"aaaaaaaaaaaa", "bbb\ncccccccc"}},
      // a line end beats a later sentence end
      {"aaaaaaaaaaaa\nbb. cc dd ee ff", 20, {"aaaaaaaaaaaa", "bb. cc dd ee ff"}},
      // a full stop followed by a letter is no sentence end
      {"xxxxxxxxxxxx.yyyy zzzzzzzz", 20, {"xxxxxxxxxxxx.yyyy", "zzzzzzzz"}},
      {"abcdefghijklmnopqrstuvwxyz", 10, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {"ab c", 0, {"a", "b", "c"}},                   // size 0 taken as 1
      {"ééééé", 2, {"éé", "éé", "é"}},                // positions in characters
      {"一二三。四五六。七八", 6, {"一二三。四五", "六。七八"}},  // 。 needs white space after
      {"一二三。 四五六七八", 6, {"一二三。", "四五六七八"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_text(c.in, c.size), c.want) << c.in;
}

TEST(ChunkText, LongTextKeepsEverythingAndChunkSizes) {
  const Strings words = {"alpha", "Đức", "été", "x", "longerword", "一二"};
  const Strings gaps = {" ", "\n", ". ", "\n\n", ", "};
  std::string text;
  unsigned state = 12345;
  for (int k = 0; k < 3000; ++k) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 8) % words.size()];
    text += gaps[(state >> 20) % gaps.size()];
  }
  auto strip = [](std::string_view s) {
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
      const char32_t c = next_code_point(s, pos);
      if (!is_white_space(c)) append_utf8(out, c);
    }
    return out;
  };
  for (std::size_t size : {7u, 40u, 1800u}) {
    const Strings chunks = chunk_text(text, size);
    ASSERT_GT(chunks.size(), 1u);
    std::string joined;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const std::size_t n = count_code_points(chunks[k]);
      EXPECT_LE(n, size);
      // More than half the size before trimming; a cut trims at most two
      // white-space characters with these gaps.
      if (k + 1 < chunks.size()) {
        EXPECT_GT(n + 2, size / 2) << size << " " << chunks[k];
      }
      joined += chunks[k];
    }
    EXPECT_EQ(strip(joined), strip(text)) << size;
  }
}

TEST(MakeExcerpt, Matching) {
  struct Case {
    std::string text;
    Strings words;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"I was running home", {"run"}, "I was «running» home"},          // prefix
      {"ru rub run", {"ru"}, "«ru» rub run"},                           // no prefix under 3
      {"He walked and is walking", {"walked"}, "He «walked» and is «walking»"},  // stem
      {"un œuf, des œufs", {"œufs"}, "un œuf, des «œufs»"},  // non-ASCII: no stem
      {"Đà Lạt", {"da"}, "«Đà» Lạt"},
      {"Đa\u0300 Lạt", {"da"}, "«Đa\u0300» Lạt"},  // a trailing mark stays inside
      {"STRASSE und Straße", {"strasse"}, "«STRASSE» und «Straße»"},
      {"a\n\n target\tb", {"target"}, "a «target» b"},
      {"no hit here", {"zzz", "hi"}, ""},
  };
  for (const auto& c : cases) {
    const auto got = make_excerpt(c.text, c.words, 90);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  EXPECT_FALSE(make_excerpt("", {"a"}, 90).has_value());
  EXPECT_FALSE(make_excerpt("some text", {}, 90).has_value());
  EXPECT_FALSE(make_excerpt("some text", {""}, 90).has_value());
}

TEST(MakeExcerpt, Windows) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string want;
  };
  const std::vector<Case> cases = {
      // starts after the first space past s0 - width, ends at the last space
      {"one two three four five six seven target eight nine ten eleven", 10,
       "\u2026seven «target» eight nine\u2026"},
      {"the last word is target", 10, "\u2026word is «target»"},  // no trailing "…"
      {"a target b c d e f g h i j", 100, "a «target» b c d e f g h i j"},
      // no space to move to: the second match is cut by the window end
      {"target-targets-foo", 4, "«target»-t\u2026"},
      // widths are bytes: 6 bytes back is three é, moved to a boundary
      {"éééééé-target", 6, "\u2026ééé-«target»"},
      {"éééééé-target", 5, "\u2026éé-«target»"},
      {"target-éééééé", 4, "«target»-é\u2026"},
  };
  for (const auto& c : cases) {
    const auto got = make_excerpt(c.text, {"target"}, c.width);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text << " width " << c.width;
  }
}

// A short lead puts the first match near the start, so a clamped line shows
// it; the window after it stays twice the width.
TEST(MakeExcerpt, AShortLeadBeforeTheFirstMatch) {
  const std::string head = "The apt tool suite also includes the apt-get and apt-cache programs: ";
  struct Case {
    std::string text;
    std::size_t lead;
    std::string want;
  };
  const std::vector<Case> cases = {
      {head + "package lists", 20, "\u2026programs: «package» lists"},
      {head + "package lists", 90, "The apt tool suite also includes the apt-get and apt-cache "
                                   "programs: «package» lists"},
      {"a short package", 20, "a short «package»"},  // within the lead: from the start
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx-package", 20,
       "\u2026xxxxxxxxxxxxxxxxxxx-«package»"},  // no space to move to
      {"one two three four five six seven target eight nine ten eleven", 10,
       "\u2026seven «target» eight nine\u2026"},  // lead and width alike
  };
  for (const auto& c : cases) {
    const auto got = make_excerpt(c.text, {"package", "target"}, c.lead == 10 ? 10 : 90, c.lead);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text << " lead " << c.lead;
  }
  // The window after the match still reaches twice the width.
  std::string tail = "target";
  for (int i = 0; i < 60; ++i) tail += " word";
  const auto got = make_excerpt("lots of words before the " + tail, {"target"}, 90, 20);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "\u2026words before the «target»" + tail.substr(6, 170) + "\u2026");
}

TEST(FoldCase, LowerCaseWithTheMarksKept) {
  EXPECT_EQ(fold_case("Thư MỤC"), fold_case("thư mục"));
  EXPECT_EQ(fold_case("thư"), "thu\u031B");  // decomposed, the horn kept
  EXPECT_EQ(fold_case("thu\u031B"), fold_case("th\u01B0"));  // composed or not
  EXPECT_NE(fold_case("thư"), fold_case("thứ"));
  EXPECT_EQ(fold_case("ĐÀ"), "đa\u0300");  // the stroke is a letter of its own
  EXPECT_EQ(fold_case("Straße"), "straße");
  EXPECT_EQ(fold_case("ABC def 12"), "abc def 12");
}

TEST(TypedWords, FoldedAndMarkedForms) {
  const std::vector<TypedWord> words = typed_words("Thư mục, tài-liệu cafe Đà");
  std::vector<std::pair<std::string, std::string>> got;
  for (const TypedWord& w : words) got.emplace_back(w.folded, w.marked);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"thu", fold_case("thư")}, {"muc", fold_case("mục")}, {"tai", fold_case("tài")},
      {"lieu", fold_case("liệu")}, {"cafe", "cafe"},        {"da", fold_case("đà")}};
  EXPECT_EQ(got, want);
  // A mark written apart after the word's last letter belongs to the word.
  ASSERT_EQ(typed_words("thu\u031B x").size(), 2u);
  EXPECT_EQ(typed_words("thu\u031B x")[0].marked, fold_case("thư"));
}

TEST(HoldsTypedWord, TheMarksAsTyped) {
  struct Case {
    const char* text;
    const char* typed;  // one word
    bool prefix;
    bool want;
  };
  const Case cases[] = {
      {"Mở Thư mục tài liệu", "thư", false, true},
      {"Mở THƯ mục", "thư", false, true},               // case does not count
      {"Mở thu\u031B mục", "thư", false, true},           // written decomposed
      {"Thứ hai", "thư", false, false},                  // another tone
      {"thu much", "thư", false, false},                 // no marks at all
      {"thưa ông", "thư", false, false},                 // a longer word
      {"thưa ông", "thư", true, true},                   // ... begins with it
      {"mục lục", "mụ", true, true},
      {"much more", "mụ", true, false},
      {"Đà Lạt", "đà", false, true},
      {"Da Lat", "đà", false, false},
  };
  for (const Case& c : cases) {
    const std::vector<TypedWord> w = typed_words(c.typed);
    ASSERT_EQ(w.size(), 1u) << c.typed;
    EXPECT_EQ(holds_typed_word(c.text, w[0].folded, w[0].marked, c.prefix), c.want)
        << c.text << " / " << c.typed << (c.prefix ? "*" : "");
  }
}

TEST(MakeExcerpt, BrokenBytesComeOutReplaced) {
  const auto got = make_excerpt("bad \xFF target", {"target"}, 90);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "bad \uFFFD «target»");
}

TEST(StemWord, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"is", "is"},       {"bus", "bus"},     {"runs", "run"},
      {"sing", "sing"},   {"news", "new"},    {"used", "used"},   {"walks", "walk"},
      {"boxes", "box"},   {"early", "ear"},   {"bring", "bring"}, {"doing", "doing"},
      {"walked", "walk"}, {"walking", "walk"}, {"wishes", "wish"}, {"kindly", "kind"},
      {"things", "thing"}, {"stone", "stone"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stem_word(in), want) << in;
}

TEST(LooksLikeText, LettersAgainstDigits) {
  auto make = [](std::size_t letters, std::size_t digits, std::string_view letter = "a",
                 std::string_view digit = "1") {
    std::string s;
    for (std::size_t k = 0; k < letters; ++k) s += letter;
    for (std::size_t k = 0; k < digits; ++k) s += digit;
    return s + " ,.;-";
  };
  EXPECT_FALSE(looks_like_text(make(19, 0)));
  EXPECT_TRUE(looks_like_text(make(20, 0)));
  EXPECT_TRUE(looks_like_text(make(20, 40)));
  EXPECT_FALSE(looks_like_text(make(20, 41)));
  EXPECT_TRUE(looks_like_text(make(20, 40, "ứ", "\u00B2")));  // superscript two
  EXPECT_FALSE(looks_like_text(make(20, 41, "字", "\u00BD")));  // one half
  EXPECT_FALSE(looks_like_text(""));
}

}  // namespace
}  // namespace quenzo
