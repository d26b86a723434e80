#include "core/readers/documents/html_rtf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzo {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(DecodeEntities, ReplacesKnownReferencesOnly) {
  const std::vector<Case> cases = {
      {"&lt;b&gt; AT&amp;T &copy; &#233; &#xE9; &bogus;", "<b> AT&T &copy; \xC3\xA9 \xC3\xA9 &bogus;"},
      {"&quot;&apos;&nbsp;", "\"' "},
      {"&#X41;&#x+42;&#+67;&#x1F600;", "ABC\xF0\x9F\x98\x80"},
      {"&#xD800; &#x110000; &#; &#x; &#-5;", "&#xD800; &#x110000; &#; &#x; &#-5;"},
      {"& alone", "& alone"},
      {"&lt", "&lt"},                    // no ";"
      {"&abcdefghijk;", "&abcdefghijk;"},  // 11 bytes: too long
      {"&#000000065;", "A"},             // exactly 10 bytes
      {"&#0000000065;", "&#0000000065;"},  // 11 bytes
      {"&a&lt;", "&a<"},                 // copying goes on right after the "&"
      {"&;", "&;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.in), c.want) << c.in;
}

TEST(HtmlText, StripsTagsAndMarksBlocks) {
  const std::vector<Case> cases = {
      {"<p>One</p><style>p {}</style>Two", "\nOne\nTwo"},
      {"<html><head><title>T</title></head><body><h1>Head</h1>x<br/>y</body></html>",
       "\nT\n\nHead\nx\ny"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "\n\n\ta\t\tb\t\n\n"},
      {"<UL><LI>One<LI>Two</UL>", "\n\nOne\nTwo\n"},
      {"Fish &amp; chips", "Fish & chips"},
      {"<!-- note -->x<!DOCTYPE html>y", "xy"},
      {"<span>in</span>line", "inline"},
      {"< P >spaced", "\nspaced"},
      // Skipping is not nested: only the closing svg ends an svg.
      {"<svg><style>x</style><text>drawn</text></svg>after", "after"},
      {"<script src=x />kept", "kept"},    // a self-closing script skips nothing
      {"<noscript>no</noscript>yes", "yes"},
      {"<SCRIPT>x()</Script >seen", "seen"},
      {"<script>never closed", ""},
      {"<style>a</stylesheet>b</style>c", "c"},
      {"<p>café &eacute;", "\ncaf\xC3\xA9 &eacute;"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_text(c.in), c.want) << c.in;
}

// Text on either side of a block element is never glued into one word.
TEST(HtmlText, EveryBlockElementBreaksTheText) {
  for (std::string name : {"dl", "dt", "dd", "caption", "header", "footer", "nav", "aside", "main",
                           "figure", "figcaption", "address", "details", "summary", "form", "fieldset",
                           "legend", "option", "hgroup", "menu", "dialog", "thead", "tbody", "tfoot"}) {
    EXPECT_EQ(html_text("a<" + name + " class=\"x\">b</" + name + ">c"), "a\nb\nc") << name;
  }
  EXPECT_EQ(html_text("one<hr>two<hr/>three"), "one\ntwo\nthree");
  EXPECT_EQ(html_text("<dl><dt>pertaining</dt><dd>xsltXPathGetTransformContext</dd></dl>"),
            "\n\npertaining\n\nxsltXPathGetTransformContext\n\n");
  EXPECT_EQ(html_text("<table><caption>Sizes</caption><tr><th>bootloader</th><td>8</td></tr></table>"),
            "\n\nSizes\n\n\tbootloader\t\t8\t\n\n");
}

// A "<" inside a script once swallowed the script's closing tag when tags
// were read inside it, and the visible text after the script was lost.
TEST(HtmlText, ALessThanInsideAScriptDoesNotHideTheTextAfterIt) {
  const std::vector<Case> cases = {
      {"<script>for(i=0;i<n;i++){}</script>Visible", "Visible"},
      {"<script>if (a<b && c>d) x();</script><p>After", "\nAfter"},
      {"<style>a<b{}</STYLE>Shown", "Shown"},
      {"<script>var s = '</scripts>';</script>Out", "Out"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_text(c.in), c.want) << c.in;
}

TEST(HtmlText, AnUnclosedLessThanKeepsTheTextBeforeItOnce) {
  // The text from the "<" on is kept as text, since nothing closes it.
  EXPECT_EQ(html_text("Price: 5 < 10"), "Price: 5 < 10");
  EXPECT_EQ(html_text("<b>x</b>5 &lt; 7 < 9 &amp; up"), "x5 < 7 < 9 & up");
}

TEST(RtfText, KeepsTheRunningText) {
  const std::vector<Case> cases = {
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Hello\\par World\\u8364?!}", "Hello\nWorld\xE2\x82\xAC!"},
      {"{\\rtf1{\\*\\generator Writer 1.0;}Kept}", "Kept"},
      {"{\\rtf1{\\*\\unknowndest {nested} text}After}", "After"},
      {"{\\rtf1 caf\\'e9 \\'zz!}", "caf\xC3\xA9 !"},  // invalid digits add nothing
      {"{\\rtf1 a\\tab b\\cell c\\row d\\line e\\sect f\\page g}", "a\tb\tc\nd\ne\nf\ng"},
      {"{\\rtf1 \\{braces\\} and \\\\ slash}", "{braces} and \\ slash"},
      {"{\\rtf1 non\\~breaking}", "non breaking"},
      {"{\\rtf1 soft\\-hyphen and \\-12 dropped}", "softhyphen and dropped"},
      {"{\\rtf1 line\r\nbreaks\nignored}", "linebreaksignored"},
      {"{\\rtf1 \\u-3913 ?x}", "\xEF\x82\xB7x"},  // negative: plus 65536
      {"{\\rtf1 \\u8364\\'80x}", "\xE2\x82\xACx"},  // the fallback may be a hex escape
      {"{\\rtf1 \\u8364\\{x}", "\xE2\x82\xAC{"},    // escaped braces neither drop nor clear
      {"{\\rtf1 \\u99999999999 x}", "x"},          // no 32-bit number: nothing
      {"{\\rtf1 \\u1114112 ?y}", "y"},              // above U+10FFFF: fallback still set
      {"{\\rtf1 {\\info{\\title T}}{\\pict 0a0b}body}", "body"},
      {"{\\rtf1 {\\*\\x \\~}z}", " z"},             // "\~" is kept even while skipping
      {"}}}{\\rtf1 ok", "ok"},                      // depth never drops below 0
      {"\\", ""},
      {"{\\rtf1 \\b bold\\b0  plain}", "bold plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtf_text(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quenzo
