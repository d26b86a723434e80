/*
 * Pins down the search query language by parsing typed strings and comparing the whole result. A
 * fixed current time is passed in, so relative ages give the same bounds on each run. The date,
 * word and case helpers under the parser are then tested directly, mostly at their limits. One
 * rule runs through the cases: a term whose value cannot be understood stays in the free text as
 * typed, prefix included, and raises no error.
 */
#include "core/search/query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace quenzo::testing {
namespace {

// Passed as the current time so that no result depends on the clock. Whole seconds subtracted from
// it are exact in a double, so 7d can be compared exactly as kNow - 604800.
constexpr double kNow = 1e9;  // one thousand million seconds

// Quotes around each item make empty strings and stray spaces visible in a failure message: a and
// b print as ["a", "b"].
std::string list(const std::vector<std::string>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", \"" : "\"") + v[i] + "\"";
  return s + "]";
}

// Used only in failure messages. A field of ParsedQuery left out here would let two different
// results print alike, so extend it together with the struct.
std::string describe(const ParsedQuery& q) {
  std::ostringstream o;
  o.precision(17);
  o << "after=" << (q.after ? std::to_string(*q.after) : "none")
    << " before=" << (q.before ? std::to_string(*q.before) : "none") << " text=\"" << q.text
    << "\" kinds=[";
  for (FileKind k : q.kinds) o << file_kind_name(k) << " ";
  o << "] folders=" << list(q.folders) << " ext=" << list(q.extensions)
    << " excl=" << list(q.exclusions) << " phrases=" << list(q.phrases)
    << " colours=" << list(q.colours) << " sides=" << list(q.sides) << " people=" << list(q.people);
  return o.str();
}

// Fields a row does not name keep their empty defaults, so each row also asserts that nothing else
// was filled in.
struct Case {
  const char* typed;
  ParsedQuery expected;
};

// The examples of the query language, one row each.
const Case kCases[] = {
    {"sunset in:Holiday kind:photos after:2021 -blurry",
     {.after = 1609459200, .text = "sunset", .kinds = {FileKind::image}, .folders = {"holiday"},
      .exclusions = {"blurry"}}},
    {"type:image kind:screenshots", {.kinds = {FileKind::image, FileKind::screenshot}}},
    {"kind:media", {.kinds = {FileKind::audio, FileKind::video}}},
    {"kind:spreadsheet", {.text = "kind:spreadsheet"}},
    {"color:Đỏ", {.colours = {"red"}}},
    {"mau:xanh", {.colours = {"blue"}}},
    {"colour:xanhla", {.colours = {"green"}}},
    {"color:maroon", {.text = "color:maroon"}},
    {"side:giữa", {.sides = {"center"}}},
    {"subject:LEFT vitri:phai", {.sides = {"left", "right"}}},
    {"before:2020", {.before = 1609459199}},
    {"after:2024-02", {.after = 1706745600}},
    {"before:2024-02", {.before = 1709251199}},
    {"after:2024/02/29", {.after = 1709164800}},
    {"after:2024.02.29", {.after = 1709164800}},
    {"after:1969", {.text = "after:1969"}},
    {"after:2201", {.text = "after:2201"}},
    {"after:2200 before:2200", {.after = 7258118400, .before = 7289654399}},
    {"after:1969-12", {.after = -2678400}},
    {"before:2023-02-31", {.before = 1677887999}},
    {"after:7d", {.after = kNow - 604800}},
    {"before:7d", {.before = kNow - 604800}},
    {"after:1.5w", {.after = kNow - 907200}},
    {"after:2m", {.after = kNow - 2 * 30.44 * 86400}},
    {"since:1y", {.after = kNow - 365.25 * 86400}},
    {"after:7D", {.text = "after:7D"}},
    {"after:\"7 d\"", {.text = "after:7 d"}},
    {"after:2020 sau:2021", {.after = 1609459200}},  // a later bound replaces the earlier
    {"in:", {.text = "in:"}},
    {"foo:bar", {.text = "foo:bar"}},
    {"ext:.PDF", {.extensions = {"pdf"}}},
    {"ext:tar.gz", {.extensions = {"tar.gz"}}},
    {"IN:\"My Photos\" trong:Đà", {.folders = {"my photos", "da"}}},
    {"who:Mai nguoi:\"Trần An\"", {.people = {"mai", "tran an"}}},
    {"\u201Cred car\u201D", {.text = "red car", .phrases = {"red car"}}},
    {"say \"hello world", {.text = "say hello world"}},
    {"a \"\"\"", {.text = "a"}},          // three quotes: no phrase, no word
    {"a \"\"", {.text = "a "}},           // two quotes: an empty free word
    {"\" new york \" x", {.text = "new york x", .phrases = {"new york"}}},
    {"-2024", {.text = "-2024"}},
    {"-\"x y\"", {.text = "-x y"}},
    {"-\u0111\u00E1 -", {.text = "-", .exclusions = {"\u0111\u00E1"}}},
    {"-blurry\" photo", {.exclusions = {"blurry\" photo"}}},
    {"  spaced\u3000out\t", {.text = "spaced out"}},
};

// Calendar bounds take in the whole period: after:2021 starts at its first second, while
// before:2020 ends at 1609459199, one second before 2021. An age such as 7d is a single instant,
// the same for after and before. Folders and people lose case and accents (Đà becomes da), but an
// exclusion keeps its accents. A closed quoted phrase goes into both the text and the phrases.
TEST(ParseQuery, ExamplesOfTheLanguage) {
  for (const Case& c : kCases) {
    const ParsedQuery got = parse_query(c.typed, kNow);
    EXPECT_EQ(got, c.expected) << c.typed << "\n  got:      " << describe(got)
                               << "\n  expected: " << describe(c.expected);
  }
}

// The inputs fail in different ways. Year 300000000000 gives about 1.1e14 days, which fits in 64
// bits, but times 86400 it passes the limit of about 9.2e18. 1e308d is a finite number until it is
// turned into seconds. The inf, nan and hexadecimal forms, which C's strtod would accept, are
// refused as ages.
TEST(ParseQuery, DateArithmeticThatDoesNotFitGivesNoDate) {
  // Each stays a free word instead of overflowing or giving an infinite bound.
  for (const char* typed :
       {"after:300000000000-01", "after:1e400d", "after:1e308d", "before:-1e400y",
        "before:9223372036854775807-12", "after:9223372036854775807-12-31",
        "after:106751991167301-01-01", "after:99999999999999999999-01", "after:-d",
        "after:1e5.5d", "after:infd", "after:nand", "after:0x10d"}) {
    const ParsedQuery q = parse_query(typed, kNow);
    EXPECT_FALSE(q.after || q.before) << typed;
    EXPECT_EQ(q.text, typed);
  }
  // Far but countable dates are still dates.
  EXPECT_EQ(parse_date_value("1e300d", kNow, false), kNow - 1e300 * 86400.0);
  // A negative age lies in the future: now minus -2 days is two days ahead.
  EXPECT_EQ(parse_date_value("-2d", kNow, false), kNow + 2 * 86400.0);
  // Outer spaces, a plus sign and a bare decimal point are all accepted in an age.
  EXPECT_EQ(parse_date_value(" +3.d ", kNow, true), kNow - 3 * 86400.0);
  EXPECT_EQ(parse_date_value(".5d", kNow, true), kNow - 43200.0);
  EXPECT_EQ(parse_date_value("1e1d", kNow, true), kNow - 864000.0);
  EXPECT_EQ(parse_date_value("+2021", kNow, false), 1609459200.0);
}

TEST(ParseQuery, DaysFromCivil) {
  // Days count from 1970-01-01, and there is a year 0. A day past the end of its month carries on:
  // 31 February 2023 is 19419, that is 3 March, which is why before:2023-02-31 ends with that day.
  struct {
    std::int64_t y, m, d, days;
  } rows[] = {{1970, 1, 1, 0},          {1969, 12, 31, -1},      {2000, 3, 1, 11017},
              {2024, 2, 29, 19782},     {1600, 1, 1, -135140},   {-1, 12, 31, -719529},
              {2023, 2, 31, 19419},  // runs into March
              {0, 3, 1, -719468}};
  for (const auto& r : rows) EXPECT_EQ(days_from_civil(r.y, r.m, r.d), r.days) << r.y;
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // Years at the ends of the 64-bit range give no value instead of wrapping round.
  EXPECT_FALSE(days_from_civil(big, 12, 31));
  EXPECT_FALSE(days_from_civil(std::numeric_limits<std::int64_t>::min(), 1, 1));
  EXPECT_FALSE(days_from_civil(std::numeric_limits<std::int64_t>::min(), 5, 1));
}

TEST(ParseQuery, DateParts) {
  // The three separators may be mixed, and a leading zero is still decimal, so 02 reads as 2.
  EXPECT_EQ(date_parts("2024-02/29.1"), (std::vector<std::int64_t>{2024, 2, 29, 1}));
  EXPECT_EQ(date_parts("+7"), (std::vector<std::int64_t>{7}));
  // An empty part, an inner space or anything but digits spoils the whole value; no partial list
  // comes back.
  for (const char* bad : {"", "2024-", "-1", "2024--02", "20 24", "x", "2024-0x2"})
    EXPECT_FALSE(date_parts(bad)) << bad;
  // Four parts read fine but are no date.
  EXPECT_FALSE(parse_date_value("2024-02-29-1", kNow, false));
}

TEST(ParseQuery, WordTables) {
  // Lookups ignore case and accents, so "Trái" and "trai" are one word, and an unknown word gives
  // nothing.
  EXPECT_EQ(colour_word("GOLDEN"), "yellow");
  EXPECT_EQ(colour_word("Xám"), "gray");
  EXPECT_FALSE(colour_word("maroon"));
  EXPECT_EQ(side_word("Trái"), "left");
  EXPECT_EQ(side_word("centre"), "center");
  EXPECT_FALSE(side_word("top"));
  // One word can stand for several kinds: this one covers screenshots too, while kind:photos gives
  // images alone.
  EXPECT_EQ(kind_word("Ảnh"), (std::vector<FileKind>{FileKind::image, FileKind::screenshot}));
  EXPECT_EQ(kind_word("văn bản"), std::vector<FileKind>{});  // must be one word: vanban
  EXPECT_EQ(kind_word("vanban"), std::vector<FileKind>{FileKind::doc});
  // Unlike the word lookups, this changes case only and keeps the accent.
  EXPECT_EQ(lower_case_full("ÉXT"), "éxt");
  // The result may be longer than the input, here three UTF-8 bytes from two, so offsets into one
  // string do not fit the other.
  EXPECT_EQ(lower_case_full("\u0130"), "i\u0307");  // full mapping: two characters
}

}  // namespace
}  // namespace quenzo::testing
