/*
 * Writes small PDFs, some encrypted, damaged or with a failing page, and checks the list of page
 * texts or the failure message they give. It also checks the rule that decides whether a text has
 * enough letters and digits. The PDF tests build their bytes with make_pdf, save them in a
 * temporary directory and read them back by path.
 */
#include "core/readers/documents/pdf_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/pdf_writer.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::make_pdf;
using testing::PdfEncryption;
using testing::PdfPage;
using testing::TempDir;

using V = std::vector<std::string>;

TEST(PdfPageTexts, OneTidiedTextPerPage) {
  TempDir dir;
  const std::string path = dir.write(
      "three.pdf", make_pdf({{{"Page one  says   hello", "second line"}},
                             {{}},  // a page without text keeps its place
                             {{"caf\xC3\xA9 (with) back\\slash"}}}));
  auto pages = pdf_page_texts(path);
  ASSERT_TRUE(pages.ok()) << pages.error().text();
  // The blank page must stay as an empty string so that an index still tells the page number. The
  // outer parentheses keep the macro from splitting its arguments at the commas in the braces.
  EXPECT_EQ(*pages, (V{"Page one says hello\nsecond line", "", "caf\xC3\xA9 (with) back\\slash"}));
}

TEST(PdfPageTexts, TheListEndsBeforeTheFirstPageThatFails) {
  TempDir dir;
  std::vector<PdfPage> pages;
  // The second field makes page 4 the one that fails. Pages 5 to 10 are good but are not returned
  // either, and the call still succeeds with the three pages before the failure.
  for (int i = 1; i <= 10; ++i) pages.push_back({{"page " + std::to_string(i)}, i == 4});
  auto texts = pdf_page_texts(dir.write("ten.pdf", make_pdf(pages)));
  ASSERT_TRUE(texts.ok()) << texts.error().text();
  EXPECT_EQ(*texts, (V{"page 1", "page 2", "page 3"}));
}

TEST(PdfPageTexts, FailuresSayWhy) {
  TempDir dir;
  const PdfEncryption owner_only{"", "owner"};
  const PdfEncryption with_user{"user", "owner"};
  const std::string doc = make_pdf({{{"secret text"}}});
  ASSERT_EQ(::mkfifo(dir.file("pipe.pdf").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.pdf").c_str()), 0);
  struct Case {
    std::string name;
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"missing", dir.file("none.pdf"), "can't read the PDF's text: No such file or directory"},
      // Refused at once: never waited on, never read.
      {"pipe", dir.file("pipe.pdf"), "can't read the PDF's text: not a regular file"},
      {"link to a device", dir.file("zero.pdf"), "can't read the PDF's text: it is a link"},
      // Opens without a password, but is refused all the same.
      {"owner password only", dir.write("owner.pdf", make_pdf({{{"secret text"}}}, &owner_only)),
       "can't read the PDF's text: the PDF is encrypted"},
      {"user password", dir.write("user.pdf", make_pdf({{{"secret text"}}}, &with_user)),
       "can't read the PDF's text: the PDF is encrypted"},
  };
  for (const auto& c : cases) {
    auto r = pdf_page_texts(c.path);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
}

TEST(PdfPageTexts, DamagedFilesFailOrGiveFewerPagesQuietly) {
  TempDir dir;
  std::vector<PdfPage> pages;
  for (int i = 1; i <= 6; ++i) pages.push_back({{"text of page " + std::to_string(i)}});
  const std::string whole = make_pdf(pages);
  const std::vector<std::string> damaged = {
      "not a PDF at all",
      "",
      whole.substr(0, whole.size() / 2),
      whole.substr(0, 20),
      whole.substr(whole.size() / 2),
  };
  ::testing::internal::CaptureStderr();
  // Either outcome is accepted for each input, within bounds: no more than 6 pages, or a message
  // with the usual opening. The checks here are EXPECT, not ASSERT, so the loop cannot leave the
  // test before the captured stderr is collected.
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    auto r = pdf_page_texts(dir.write("d.pdf", damaged[i]));
    if (r.ok()) {
      EXPECT_LE(r->size(), pages.size()) << i;
    } else {
      EXPECT_TRUE(r.error().text().starts_with("can't read the PDF's text: ")) << r.error().text();
    }
  }
  // Complaints about broken input must not reach the program's stderr; they belong in the returned
  // error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(HasEnoughText, CountsLettersAndDigitsOfAnyScript) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    std::string text;
    bool want;
  };
  // The limit is 200 and counts as enough. Each repeat of "a1 .,;" adds two, so 99 of them and a
  // "b" make 199, and 100 make 200. The superscript two and the one half also add two per repeat.
  const std::vector<Case> cases = {
      {"199 letters", repeat("a", 199), false},
      {"200 letters", repeat("a", 200), true},
      {"199 letters and digits, spaced and punctuated", repeat("a1 .,;", 99) + "b", false},
      {"200 letters and digits among punctuation", repeat("a1 .,;", 100), true},
      {"Vietnamese letters", repeat("\xE1\xBB\x85", 200), true},
      {"CJK ideographs", repeat("\xE4\xB8\xAD", 200), true},
      {"superscript two and one half are digits", repeat("\xC2\xB2\xC2\xBD", 100), true},
      {"white space only", repeat(" \n\t", 300), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_enough_text(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace quenzo
