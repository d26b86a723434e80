// The viewer tables and their argument pieces, without starting anything.
#include "app/native/viewers.h"

#include <gtest/gtest.h>

#include <limits>

namespace quenzo {
namespace {

using Args = std::vector<std::string>;

// Native viewers get the raw path, and all but one of them take page 7 as a separate option ahead
// of "--". qpdfview has the page joined to the path as "#7". Browsers take one percent-encoded
// address with the page in its fragment, so the space in the name becomes %20.
TEST(ViewerTables, EveryPageRow) {
  const std::string p = "/docs/My Report.pdf";
  struct Row {
    const char* name;
    Args args;
  } rows[] = {
      {"evince", {"--page-index=7", "--", p}},
      {"atril", {"--page-index=7", "--", p}},
      {"okular", {"-p", "7", "--", p}},
      {"zathura", {"-P", "7", "--", p}},
      {"qpdfview", {"--", p + "#7"}},
      {"firefox", {"file:///docs/My%20Report.pdf#page=7"}},
      {"firefox-esr", {"file:///docs/My%20Report.pdf#page=7"}},
      {"chromium", {"file:///docs/My%20Report.pdf#page=7"}},
      {"chromium-browser", {"file:///docs/My%20Report.pdf#page=7"}},
      {"google-chrome", {"file:///docs/My%20Report.pdf#page=7"}},
      {"google-chrome-stable", {"file:///docs/My%20Report.pdf#page=7"}},
      {"brave-browser", {"file:///docs/My%20Report.pdf#page=7"}},
      {"brave-browser-stable", {"file:///docs/My%20Report.pdf#page=7"}},
      {"vivaldi", {"file:///docs/My%20Report.pdf#page=7"}},
      {"vivaldi-stable", {"file:///docs/My%20Report.pdf#page=7"}},
      {"opera", {"file:///docs/My%20Report.pdf#page=7"}},
      {"microsoft-edge", {"file:///docs/My%20Report.pdf#page=7"}},
      {"microsoft-edge-stable", {"file:///docs/My%20Report.pdf#page=7"}},
  };
  // Row names are distinct and each must be found below, so equal sizes mean a viewer added to the
  // table without a row here fails the test.
  EXPECT_EQ(page_viewer_names().size(), std::size(rows));
  for (const auto& row : rows) {
    auto got = page_viewer_args(row.name, p, 7);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << row.name;
    EXPECT_EQ(*got, row.args) << row.name;
    // The two tables share no name: a page viewer asked for a time gives nullopt, not a guess.
    EXPECT_FALSE(time_viewer_args(row.name, p, 30).has_value()) << row.name;
  }
}

// The smplayer row has no "--", so its path follows the seconds directly; being absolute, it
// starts with a slash even though the file name starts with a dash.
TEST(ViewerTables, EveryTimeRow) {
  const std::string p = "/films/-dash start.mp4";
  struct Row {
    const char* name;
    Args args;
  } rows[] = {
      {"vlc", {"--start-time=12", "--", p}},
      {"mpv", {"--start=12", "--", p}},
      {"celluloid", {"--mpv-start=12", "--", p}},
      {"smplayer", {"-ss", "12", p}},
  };
  EXPECT_EQ(time_viewer_names().size(), std::size(rows));
  for (const auto& row : rows) {
    // The fraction is dropped before the arguments are built: 12.9 becomes 12 in each row.
    auto got = time_viewer_args(row.name, p, whole_seconds(12.9));
    ASSERT_TRUE(got.has_value()) << row.name;
    EXPECT_EQ(*got, row.args) << row.name;
    EXPECT_FALSE(page_viewer_args(row.name, p, 3).has_value()) << row.name;
  }
}

TEST(ViewerTables, NamesMatchExactly) {
  // Lookup ignores nothing: case, an extension, a folder or a longer name each miss in both
  // tables. A full path therefore has to go through program_file_name first.
  for (const char* name : {"VLC", "vlc.exe", "Evince", "/usr/bin/evince", "", "evince-previewer", "xdg-open"}) {
    EXPECT_FALSE(page_viewer_args(name, "/a.pdf", 2).has_value()) << name;
    EXPECT_FALSE(time_viewer_args(name, "/a.mp4", 2).has_value()) << name;
  }
  EXPECT_EQ(program_file_name("/usr/bin/evince"), "evince");
  EXPECT_EQ(program_file_name("vlc"), "vlc");
  EXPECT_EQ(program_file_name("/opt/x/"), "");
}

// 2^64 is one past the largest uint64 and must clamp, since converting an out-of-range double is
// undefined in C++. The last row's literal has no exact double and is already 9007199254740992
// when the call gets it.
TEST(ViewerTables, WholeSecondsSaturate) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    double in;
    std::uint64_t out;
  } rows[] = {{1.0, 1}, {12.9, 12}, {30, 30}, {1e300, kMax}, {18446744073709551616.0, kMax},
              {std::numeric_limits<double>::infinity(), kMax}, {9007199254740993.0, 9007199254740992}};
  for (const auto& r : rows) EXPECT_EQ(whole_seconds(r.in), r.out) << r.in;
  // The clamped value reaches the player whole, not wrapped round.
  EXPECT_EQ((*time_viewer_args("vlc", "/a.mp4", whole_seconds(1e300)))[0], "--start-time=18446744073709551615");
}

// Escaping works on bytes, not characters: é is C3 A9 and gives %C3%A9, and a lone FF that isn't
// UTF-8 still gives %FF. A raw # would start the fragment where the page goes, so it becomes %23.
TEST(ViewerTables, BrowserAddressesEscapeEveryOtherByte) {
  struct Row {
    std::string path;
    const char* url;
  } rows[] = {
      {"/My Docs/\xc3\xa9t\xc3\xa9.pdf", "file:///My%20Docs/%C3%A9t%C3%A9.pdf"},
      {"/a#b%c d.pdf", "file:///a%23b%25c%20d.pdf"},
      {"/x:y/A-Z_a.z~0.pdf", "file:///x:y/A-Z_a.z~0.pdf"},
      {"/q\"'\n\xff.pdf", "file:///q%22%27%0A%FF.pdf"},
  };
  for (const auto& r : rows) EXPECT_EQ(browser_file_url(r.path), r.url) << r.path;
}

}  // namespace
}  // namespace quenzo
