/*
 * Drives a pull reader over small XML strings and compares the events it yields with expected
 * lists. A helper calls the reader until it reports the end or an error and writes each event as a
 * short tagged string, so a whole document fits in one row of a table. Other tests call the reader
 * directly where the helper would hide something, such as repeated errors or the nesting cap. The
 * rest check the functions that take an event's raw text further: attribute lookup, local names
 * and unescaping.
 */
#include "core/readers/documents/xml_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzo {
namespace {

// Events written compactly: S:name, E:name, M:name (empty element), T:text,
// O (other), X (error); the end of input is left out.
std::vector<std::string> events(std::string_view xml) {
  std::vector<std::string> out;
  XmlEventReader reader(xml);
  // A reader that stops advancing would loop here forever; 1000 calls is far above what the short
  // inputs need, so running out fails the test instead.
  for (int guard = 0; guard < 1000; ++guard) {
    const XmlEvent e = reader.next();
    switch (e.kind) {
      case XmlEventKind::start: out.push_back("S:" + std::string(e.name)); break;
      case XmlEventKind::end: out.push_back("E:" + std::string(e.name)); break;
      case XmlEventKind::empty: out.push_back("M:" + std::string(e.name)); break;
      case XmlEventKind::text: out.push_back("T:" + std::string(e.text)); break;
      case XmlEventKind::other: out.push_back("O"); break;
      case XmlEventKind::error: out.push_back("X"); return out;
      case XmlEventKind::end_of_input: return out;
    }
  }
  ADD_FAILURE() << "reader did not end";
  return out;
}

using V = std::vector<std::string>;

TEST(XmlEvents, YieldsEventsInDocumentOrder) {
  struct Case {
    std::string xml;
    V want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"<si/>", {"M:si"}},
      {"<si></si>", {"S:si", "E:si"}},
      {"<a> </a>", {"S:a", "T: ", "E:a"}},  // white space is a text of its own
      {"<w:t xml:space=\"preserve\">x &amp; y</w:t>", {"S:w:t", "T:x &amp; y", "E:w:t"}},
      {"<?xml version=\"1.0\"?><a/>", {"O", "M:a"}},
      {"<a><!-- c > d --><![CDATA[<b>]]></a>", {"S:a", "O", "O", "E:a"}},
      {"<a href='x>y'>t</a>", {"S:a", "T:t", "E:a"}},
      {"<br />", {"M:br"}},
      {"<a>\r\n</a >", {"S:a", "T:\r\n", "E:a"}},
      {"text only", {"T:text only"}},
      // A DTD is passed over whole, brackets, quotes and ">" inside it.
      {"<!DOCTYPE a [<!ENTITY e \"boom>\">]><a>&e;</a>", {"O", "S:a", "T:&e;", "E:a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.xml), c.want) << c.xml;
}

TEST(XmlEvents, MalformedMarkupGivesOneErrorThatRepeats) {
  struct Case {
    std::string xml;
    V want;
  };
  const std::vector<Case> cases = {
      {"<a><b></a>", {"S:a", "S:b", "X"}},  // end tag does not match
      {"</a>", {"X"}},
      {"<a>text<b", {"S:a", "T:text", "X"}},  // tag never closes
      {"<a><!-- never closes", {"S:a", "X"}},
      {"<![CDATA[ open", {"X"}},
      {"<?pi", {"X"}},
      {"< a>", {"X"}},
      {"<a b='never closes>", {"X"}},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.xml), c.want) << c.xml;

  // The helper stops at its first error, so it can't show that the error stays; this reader is
  // asked once more after failing.
  XmlEventReader reader("<a></b>");
  EXPECT_EQ(reader.next().kind, XmlEventKind::start);
  EXPECT_EQ(reader.next().kind, XmlEventKind::error);
  EXPECT_EQ(reader.next().kind, XmlEventKind::error);
}

TEST(XmlEvents, NestingDeeperThanTheCapIsAnError) {
  std::string deep;
  // Ten start tags more than the cap allows, so the error must come from depth and not from
  // running out of input.
  for (std::size_t i = 0; i < kXmlMaxDepth + 10; ++i) deep += "<a>";
  XmlEventReader reader(deep);
  std::size_t starts = 0;
  XmlEvent e;
  while ((e = reader.next()).kind == XmlEventKind::start) ++starts;
  EXPECT_EQ(starts, kXmlMaxDepth);
  EXPECT_EQ(e.kind, XmlEventKind::error);

  std::string at_cap;
  for (std::size_t i = 0; i < kXmlMaxDepth; ++i) at_cap += "<a>";
  // An empty element at the full depth is still accepted, as it opens no further level.
  at_cap += "<b/>";
  for (std::size_t i = 0; i < kXmlMaxDepth; ++i) at_cap += "</a>";
  std::size_t ends = 0;
  XmlEventReader whole(at_cap);
  while ((e = whole.next()).kind != XmlEventKind::end_of_input) {
    // This has to be an ASSERT: errors repeat, so after a mere EXPECT the loop would never see the
    // end of input.
    ASSERT_NE(e.kind, XmlEventKind::error);
    if (e.kind == XmlEventKind::end) ++ends;
  }
  EXPECT_EQ(ends, kXmlMaxDepth);
}

TEST(XmlEvents, ElementsLeftOpenJustEnd) {
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(events("<a><b>x"), (V{"S:a", "S:b", "T:x"}));
}

TEST(XmlEvents, AttributesAreFoundByTheirWholeName) {
  XmlEventReader reader("<sheet r:id=\"rId1\" name=\"Q&amp;A\" t = 's' sheetId=\"1\"/>");
  const XmlEvent e = reader.next();
  ASSERT_EQ(e.kind, XmlEventKind::empty);
  // Values come back raw, with the entity still in place; decoding is left to xml_unescape.
  EXPECT_EQ(xml_attribute(e.attributes, "name"), "Q&amp;A");
  EXPECT_EQ(xml_attribute(e.attributes, "t"), "s");
  EXPECT_EQ(xml_attribute(e.attributes, "r:id"), "rId1");
  // Neither "r:id" nor "sheetId" may answer for "id".
  EXPECT_EQ(xml_attribute(e.attributes, "id"), std::nullopt);
  EXPECT_EQ(xml_attribute(e.attributes, "sheetId"), "1");
  EXPECT_EQ(xml_attribute("broken name=\"x\"", "name"), std::nullopt);
  EXPECT_EQ(xml_attribute("", "name"), std::nullopt);
}

TEST(XmlEvents, LocalNameIsTheTextAfterTheLastColon) {
  EXPECT_EQ(xml_local_name("w:t"), "t");
  EXPECT_EQ(xml_local_name("t"), "t");
  EXPECT_EQ(xml_local_name("a:b:c"), "c");
  EXPECT_EQ(xml_local_name("x:"), "");
}

TEST(XmlEvents, UnescapeKnowsOnlyWhatXmlDefines) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  };
  // One bad reference makes the whole string fail, while empty input succeeds with an empty
  // string. The twenty nines exceed what 64 bits hold, so a parser that wraps round would be
  // caught.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"&#233;&#xE9;&#x1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
      {"&copy;", std::nullopt},     // HTML's, not XML's
      {"AT&T", std::nullopt},       // a bare "&"
      {"&#xD800;", std::nullopt},   // a surrogate
      {"&#0;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#99999999999999999999;", std::nullopt},
      {"&#X41;", std::nullopt},     // XML writes the x in lower case
      {"&#;", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace quenzo
