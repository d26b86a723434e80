/*
 * Checks the layer that opens an archive, lists its parts and hands out one part's text under a
 * size cap. The tests write archives to disk, some with false sizes, unusual methods or patched
 * bytes, then open them and ask for parts by name. Opening and reading fail separately: one
 * damaged entry leaves the archive usable, and its part counts as missing. The last test sorts
 * plain lists of names and needs no archive.
 */
#include "core/readers/documents/office_zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace quenzo {
namespace {

using testing::make_raw_zip;
using testing::make_zip;
using testing::RawZipEntry;
using testing::TempDir;
using testing::ZipEntry;

TEST(ZipArchive, OpeningFailsWithTheSystemsOrTheZipReadersText) {
  TempDir dir;
  auto missing = ZipArchive::open(dir.file("none.docx"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  auto not_zip = ZipArchive::open(dir.write("plain.docx", "just some text, not an archive"));
  ASSERT_FALSE(not_zip.ok());
  EXPECT_EQ(not_zip.error().text(), "Not a zip archive");

  const std::string good = dir.file("good.zip");
  make_zip(good, {{"word/document.xml", std::string(5000, 'x')}});
  const std::string bytes = testing::read_all(good);
  // A ZIP file is read from the record at its end, and each cut removes some or all of that
  // record. Just the failure is checked, not its wording.
  for (std::size_t cut : {bytes.size() / 2, bytes.size() - 10, std::size_t{4}}) {
    auto truncated = ZipArchive::open(dir.write("cut.zip", bytes.substr(0, cut)));
    EXPECT_FALSE(truncated.ok()) << cut;
  }
}

TEST(ZipPartText, ReadsOnePartOrSaysWhyNot) {
  TempDir dir;
  const std::string path = dir.file("a.zip");
  make_zip(path, {
                     {"word/document.xml", "<doc>deflated</doc>"},
                     {"stored.xml", "stored \xFF bytes", true},
                     {"secret.xml", "hidden", false, "pass word"},
                 });
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive.ok()) << archive.error().text();
  struct Case {
    std::string part;
    std::string want;  // the text, or the failure text
    bool ok;
  };
  // An encrypted part gives the same message as an absent one. The byte FF cannot occur in UTF-8
  // and comes back as U+FFFD, the bytes EF BF BD.
  const std::vector<Case> cases = {
      {"word/document.xml", "<doc>deflated</doc>", true},
      {"stored.xml", "stored \xEF\xBF\xBD bytes", true},
      {"Word/Document.xml", "no Word/Document.xml in the file", false},  // exact name
      {"word/missing.xml", "no word/missing.xml in the file", false},
      {"secret.xml", "no secret.xml in the file", false},  // encryption is refused
  };
  for (const auto& c : cases) {
    auto text = zip_part_text(*archive, c.part);
    ASSERT_EQ(text.ok(), c.ok) << c.part;
    EXPECT_EQ(c.ok ? *text : text.error().text(), c.want) << c.part;
  }
  // The list keeps archive order and includes the encrypted part, so a listed name may still fail
  // to read.
  EXPECT_EQ(archive->part_names(),
            (std::vector<std::string>{"word/document.xml", "stored.xml", "secret.xml"}));
}

TEST(ZipPartText, APartThatCannotBeReachedIsMissing) {
  TempDir dir;
  const std::string path = dir.file("a.zip");
  make_raw_zip(path, {{"first.xml", "<a>one</a>"}, {"second.xml", "<a>two</a>"}});
  std::string bytes = testing::read_all(path);
  // Point the first part's central entry past the end of the file.
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // The end record is 22 bytes when the archive has no comment, and its offset 16 holds the start
  // of the central directory.
  const std::size_t central = le32(bytes.size() - 22 + 16);
  // Offset 42 of a central entry holds the position of the part's local header. The new bytes read
  // as 0x7FFFFFF0, far past the end. Four bytes replace four, so other offsets stay right, and
  // none is zero, which would end the literal early.
  bytes.replace(central + 42, 4, "\xF0\xFF\xFF\x7F");
  auto archive = ZipArchive::open(dir.write("damaged.zip", bytes));
  ASSERT_TRUE(archive.ok()) << archive.error().text();
  auto first = zip_part_text(*archive, "first.xml");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text(), "no first.xml in the file");
  auto second = zip_part_text(*archive, "second.xml");
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(*second, "<a>two</a>");
}

TEST(ZipPartText, SizeCapsHoldAgainstBombs) {
  TempDir dir;
  const std::string path = dir.file("bomb.zip");
  const std::string five_mib(5 << 20, 'z');
  // The last two fields are the compression method and the stated size; with nullopt the true size
  // is stated.
  make_raw_zip(path, {
                         // States 300 MiB: refused before a byte is inflated.
                         {"ppt/slides/slide1.xml", "<p/>", 0, 300u << 20},
                         {"at_cap.xml", "<p/>", 8, static_cast<std::uint32_t>(kZipPartCap) + 1},
                         // Inflates far past what it states.
                         {"liar.xml", five_mib, 8, 100},
                         {"honest.xml", five_mib, 8, std::nullopt},
                         {"odd_method.xml", "bytes", 95, std::nullopt},
                     });
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive.ok()) << archive.error().text();

  auto big = zip_part_text(*archive, "ppt/slides/slide1.xml");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(), "ppt/slides/slide1.xml is too large");
  auto over = zip_part_text(*archive, "at_cap.xml");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "at_cap.xml is too large");

  auto odd = zip_part_text(*archive, "odd_method.xml");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text(), "no odd_method.xml in the file");

  // A part that inflates past what it states is cut at the cap.
  auto liar = zip_part_text(*archive, "liar.xml", 1 << 20);
  ASSERT_TRUE(liar.ok()) << liar.error().text();
  EXPECT_EQ(*liar, five_mib.substr(0, 1 << 20));
  auto liar_default = zip_part_text(*archive, "liar.xml");
  ASSERT_TRUE(liar_default.ok()) << liar_default.error().text();
  EXPECT_EQ(liar_default->size(), five_mib.size());

  // A part bigger than a smaller cap is cut there, not refused, when it
  // states a size within the cap.
  auto honest = zip_part_text(*archive, "honest.xml");
  ASSERT_TRUE(honest.ok());
  EXPECT_EQ(*honest, five_mib);
  auto capped = zip_part_text(*archive, "honest.xml", 6 << 20);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->size(), five_mib.size());
  // The same part fits under 6 MiB, but its stated 5 MiB is over this cap, so it is refused, not
  // cut.
  auto refused = zip_part_text(*archive, "honest.xml", 1 << 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "honest.xml is too large");
}

TEST(NumberedParts, OrdersByTheDigitsBetweenPrefixAndSuffix) {
  const std::vector<std::string> names = {
      "xl/worksheets/sheet10.xml", "xl/worksheets/sheet2.xml",  "xl/worksheets/sheet1.xml",
      "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/sheet.xml",
      "xl/worksheets/sheetA1b2.xml", "xl/worksheets/sheet99999999999.xml",
      "xl/worksheets/sheet4294967295.xml", "xl/worksheets/sheet02.xml",
      "xl/worksheets/sheet3.XML", "xl/Worksheets/sheet5.xml", "xl/worksheets/sheet1.xml.bak",
  };
  // The digits between prefix and suffix are joined and other characters skipped, so A1b2 gives
  // 12. A name without digits is left out, as is a number above 4294967295, the largest that 32
  // bits hold. Prefix and suffix match by exact case, which drops sheet3.XML.
  const std::vector<std::pair<std::uint32_t, std::string>> want = {
      {1, "xl/worksheets/sheet1.xml"},
      {2, "xl/worksheets/sheet2.xml"},
      {2, "xl/worksheets/sheet02.xml"},  // equal numbers keep archive order
      {10, "xl/worksheets/sheet10.xml"},
      {12, "xl/worksheets/sheetA1b2.xml"},
      {4294967295u, "xl/worksheets/sheet4294967295.xml"},
  };
  EXPECT_EQ(numbered_parts(names, "xl/worksheets/sheet"), want);
  // The name both starts with the prefix and ends in .xml, but its 6 characters cannot hold the
  // two side by side, which takes 10.
  EXPECT_TRUE(numbered_parts({"ab.xml"}, "ab.xml").empty());  // prefix and suffix overlap
}

}  // namespace
}  // namespace quenzo
