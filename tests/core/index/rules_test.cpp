/*
 * Tests the rules that decide from a path, a size and the user's settings whether a file is
 * indexed and as which kind. Most tests are tables run through check_cases, which asks file_rules
 * for the whole answer and then rebuilds it from the name rules and the size rule. The helpers
 * underneath, such as extension_of and lower_text, have tests of their own at the end. Paths are
 * plain text here: no file is created, so size and project membership are whatever a case states.
 */
#include "core/index/rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quenzo {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
// The expected answer for a file that is not indexed.
constexpr auto kNone = std::nullopt;

struct RuleCase {
  std::string path;
  std::int64_t size;
  bool in_project;
  std::optional<FileKind> want;
};

// Runs each case twice: through file_rules, then through the name rules followed by size_allowed.
// A rule changed in one route but not the other shows up as a difference here.
void check_cases(const std::vector<RuleCase>& cases, const Custom& rules) {
  for (const RuleCase& c : cases) {
    EXPECT_EQ(file_rules(c.path, c.size, c.in_project, rules), c.want)
        << c.path << " size " << c.size << (c.in_project ? " in project" : "");
    // The two halves the walk uses give the same answer.
    auto by_name = file_rules_by_name(c.path, c.in_project, rules);
    // The size is looked at only once the name has given a kind, because the limits depend on that
    // kind.
    std::optional<FileKind> halves =
        by_name && size_allowed(*by_name, c.size) ? by_name : std::nullopt;
    EXPECT_EQ(halves, c.want) << c.path;
  }
}

TEST(FileRules, NamesThatNeverEnter) {
  // The picture names have 5000 bytes, above the 4096 minimum for pictures, so it is the name that
  // refuses them.
  check_cases(
      {
          {"/d/~$Report.docx", 20000, false, kNone},       // office lock file
          {"/d/Report.docx", 20000, false, FileKind::doc},
          {"/d/movie.mp4.part", 5 * kMiB, false, kNone},
          {"/d/setup.exe.crdownload", 5 * kMiB, false, kNone},
          {"/d/notes.tmp", 100, false, kNone},
          {"/d/NOTES.TMP", 100, false, kNone},              // no kind either
          {"/d/movie.mp4.PART", 5 * kMiB, false, kNone},    // extension has no kind
          {"/d/.jpg", 5000, false, kNone},                  // no extension
          {"/d/.holiday.jpg", 5000, false, kNone},          // dot file
          {"/d/name.", 5000, false, kNone},                 // empty extension
          {"/d/README", 5000, false, kNone},
          {"/d/archive.tar.gz", 5000, false, kNone},
          {"/d/program.exe", 5000, false, kNone},
          {"/d/", 5000, false, kNone},                      // no last component
          {"", 5000, false, kNone},
      },
      Custom{});
}

TEST(FileRules, SecretsAreNeverIndexedWhateverTheirSize) {
  std::vector<RuleCase> cases;
  for (const char* name :
       {"My Passwords.xlsx", "id_rsa", "ID_RSA", "server.pem", "backup-codes.txt",
        "mật khẩu.docx", "MẬT KHẨU.docx", "Mat Khau.txt", "wallet.dat", "secrets.JSON",
        "known_hosts", "vault.KDBX", "office.ovpn", "2FA recovery.pdf", "my secret plan.md",
        "Seed Phrase.txt", "mnemonic.png", "private_key.txt", "recovery codes.pdf"}) {
    cases.push_back({std::string("/d/") + name, 20000, false, kNone});
    // Asked directly as well, because file_rules refuses a name like id_rsa for its missing
    // extension anyway and would hide a gap in the list of secrets.
    EXPECT_TRUE(is_sensitive_file(std::string("/d/") + name)) << name;
  }
  check_cases(cases, Custom{});
  EXPECT_FALSE(is_sensitive_file("/d/holiday.jpg"));
  EXPECT_FALSE(is_sensitive_file("/secret/holiday.jpg"));  // only the name counts
  EXPECT_FALSE(is_sensitive_file("/d/keys.txt"));
}

TEST(FileRules, ScreenshotsByNameAndDirectParentFolder) {
  // Only the direct parent folder counts: in Screenshots/2024/IMG_1.png the parent is 2024, so the
  // file is an ordinary image. Letter case is ignored beyond ASCII too, as the Vietnamese and
  // Cyrillic names show.
  check_cases(
      {
          {"/d/Screenshot 2024-01-05.png", 5000, false, FileKind::screenshot},
          {"/d/Screenshots/IMG_1.png", 5000, false, FileKind::screenshot},
          {"/d/SCREEN CAPTURES/IMG_1.png", 5000, false, FileKind::screenshot},
          {"/d/Ảnh chụp màn hình/IMG_1.png", 5000, false, FileKind::screenshot},
          {"/d/Screenshots/2024/IMG_1.png", 5000, false, FileKind::image},
          {"/d/snippet.png", 5000, false, FileKind::screenshot},
          {"/d/capture_01.jpg", 5000, false, FileKind::screenshot},
          {"/d/ẢNH CHỤP MÀN HÌNH 3.png", 5000, false, FileKind::screenshot},
          {"/d/СНИМОК ЭКРАНА 1.png", 5000, false, FileKind::screenshot},
          {"/d/スクリーンショット 1.png", 5000, false, FileKind::screenshot},
          {"/d/Bildschirmfoto 1.webp", 5000, false, FileKind::screenshot},
          {"/d/screenshot notes.txt", 100, false, FileKind::doc},  // pictures only
          {"/d/photo.JPG", 5000, false, FileKind::image},
          {"/d/Screenshots", 5000, false, kNone},
      },
      Custom{});
  // The name test ignores the extension; it is file_rules that limits the screenshot kind to
  // pictures.
  EXPECT_TRUE(is_screenshot_name("/d/Screenshots/notes.txt"));  // the name test alone
  EXPECT_FALSE(is_screenshot_name("IMG_1.png"));
}

TEST(FileRules, SizeLimits) {
  std::vector<RuleCase> cases = {
      {"/d/icon.png", 4095, false, kNone},
      {"/d/icon.png", 4096, false, FileKind::image},
      {"/d/screenshot.png", 4095, false, kNone},
      {"/d/notes.txt", 100, false, FileKind::doc},  // the small-file rule is for pictures
      {"/d/notes.txt", 1, false, FileKind::doc},
      {"/d/notes.txt", 0, false, kNone},
      {"/d/song.mp3", 0, false, kNone},
  };
  // One path for each kind, tried at its cap, which is still allowed, and one byte above it, which
  // is not.
  const std::vector<std::pair<std::string, FileKind>> per_kind = {
      {"/d/a.png", FileKind::image},  {"/d/screenshot.png", FileKind::screenshot},
      {"/d/a.pdf", FileKind::pdf},    {"/d/a.txt", FileKind::doc},
      {"/d/a.flac", FileKind::audio}, {"/d/a.mkv", FileKind::video}};
  for (const auto& [path, kind] : per_kind) {
    // The caps are looked up by the enum's numeric value, so the order of FileKind and of the
    // table must change together.
    const std::int64_t cap = kind_size_caps[static_cast<std::size_t>(kind)];
    cases.push_back({path, cap, false, kind});
    cases.push_back({path, cap + 1, false, kNone});
  }
  check_cases(cases, Custom{});
  EXPECT_EQ(kind_size_caps[0], 80 * kMiB);
  // 40 GiB is 42949672960 bytes, more than 32 bits can hold, so sizes and caps need 64.
  EXPECT_EQ(kind_size_caps[5], 40LL * 1024 * kMiB);
}

TEST(FileRules, UserSkipRules) {
  Custom ext;
  // Users may write an extension with leading dots and in any letter case: ".PDF" means pdf and
  // "..Mp3" means mp3. The empty entry must not make notes.txt disappear.
  ext.skip_extensions = {".PDF", "..Mp3", ""};
  check_cases({{"/d/report.pdf", 20000, false, kNone},
               {"/d/report.PDF", 20000, false, kNone},
               {"/d/song.mp3", 20000, false, kNone},
               {"/d/notes.txt", 20000, false, FileKind::doc}},
              ext);

  Custom images;
  // Skipping works on the final kind, so leaving out images keeps screenshots, and the reverse
  // below.
  images.skip_kinds = {FileKind::image};
  check_cases({{"/d/screenshot 1.png", 5000, false, FileKind::screenshot},
               {"/d/photo.png", 5000, false, kNone}},
              images);

  Custom shots;
  shots.skip_kinds = {FileKind::screenshot};
  check_cases({{"/d/screenshot 1.png", 5000, false, kNone},
               {"/d/photo.png", 5000, false, FileKind::image}},
              shots);
}

TEST(FileRules, ProjectContentKeepsOnlyScreenshots) {
  // The last row repeats the first path and size outside a project, so the flag alone makes the
  // difference.
  check_cases({{"/p/README.md", 2000, true, kNone},
               {"/p/logo.png", 5000, true, kNone},
               {"/p/screen shot 1.png", 5000, true, FileKind::screenshot},
               {"/p/Screenshots/a.png", 5000, true, FileKind::screenshot},
               {"/p/README.md", 2000, false, FileKind::doc}},
              Custom{});
}

TEST(FileRules, NamesThatAreNotUtf8StillGetTheirKind) {
  // Bad bytes must not stop the reading of the rest of the name: E9 opens a three-byte sequence
  // that the space breaks off, and "screenshot" after it is still found.
  check_cases({{"/d/\xff\xfe.jpg", 5000, false, FileKind::image},
               {"/d/caf\xe9 screenshot.png", 5000, false, FileKind::screenshot},
               {"/d/\xc3(.txt", 10, false, FileKind::doc},
               {"/d/pa\xffssword.txt", 10, false, FileKind::doc}},  // U+FFFD breaks the word
              Custom{});
}

TEST(KindOfFile, EveryExtensionInAnyLetterCase) {
  for (const auto& [ext, kind] : extension_kinds) {
    std::string upper(ext);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(kind_of_file("/d/file." + std::string(ext)), kind) << ext;
    EXPECT_EQ(kind_of_file("/d/FILE." + upper), kind) << upper;
  }
  // The loop above takes its expectations from the table itself, so these fixed ones catch an
  // entry that is wrong or has gone.
  EXPECT_EQ(kind_of_file("/d/a.heic"), FileKind::image);
  EXPECT_EQ(kind_of_file("/d/a.opus"), FileKind::audio);
  EXPECT_EQ(kind_of_file("/d/a.3gp"), FileKind::video);
  EXPECT_EQ(kind_of_file("/d/a.markdown"), FileKind::doc);
  EXPECT_EQ(kind_of_file("/d/a.pdf"), FileKind::pdf);
  EXPECT_EQ(kind_of_file("/d/a.docm"), kNone);
  EXPECT_EQ(kind_of_file("/d/a.M\u212AV"), FileKind::video);  // Kelvin sign lower-cases to k
}

TEST(ExtensionOf, LastDotOfTheLastComponent) {
  // A dot that starts the name opens no extension, so ".jpg" gives none, while "..jpg" has its
  // last dot in second place and gives jpg. Dots in folder names don't count.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/archive.tar.gz", "gz"}, {"/d/.jpg", ""},        {"/d/name.", ""},
      {"/d/noext", ""},            {"/d.x/noext", ""},     {"/d/X.JPEG", "jpeg"},
      {"Ä.ÉXT", "éxt"},            {"/d/a.b/", ""},        {"/d/..jpg", "jpg"}};
  for (const auto& [path, want] : cases) EXPECT_EQ(extension_of(path), want) << path;
}

TEST(LowerText, FullUnicodeMappingAndIllFormedBytes) {
  EXPECT_EQ(lower_text("ABC def"), "abc def");
  EXPECT_EQ(lower_text("ÀÉÎ ẢNH"), "àéî ảnh");
  // Lower-casing can lengthen the text: this letter takes two bytes in UTF-8 and its result three,
  // so offsets into the original don't carry over.
  EXPECT_EQ(lower_text("\u0130"), "i\u0307");  // full mapping: İ gives i and a dot above
  // The bad byte becomes U+FFFD, and the letters on both sides are still lower-cased.
  EXPECT_EQ(lower_text("A\xffZ"), "a\uFFFDz");
  EXPECT_EQ(lower_text(""), "");
}

}  // namespace
}  // namespace quenzo
