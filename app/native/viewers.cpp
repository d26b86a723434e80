/*
 * Knows how particular programs are told to open a file at a page or a time. Each table pairs a
 * program's file name with an argument style, and the lookup functions turn the style into
 * arguments without the executable. The other functions prepare what the tables need: a bare
 * program name, whole seconds and a file address for browsers.
 */
#include "app/native/viewers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenzo {

namespace {

enum class PageStyle {
  kPageIndex,    // evince, atril: --page-index=N -- path (1-based page)
  kOkular,       // okular -p N -- path
  kZathura,      // zathura -P N -- path
  kQpdfview,     // qpdfview -- path#N (its manual: [--] [file[#page]])
  kBrowser,      // file:///...#page=N (an address never starts with "-")
};

struct PageRow {
  std::string_view name;
  PageStyle style;
};

// Names are compared whole and with case, so each variant of a program needs its own row.
constexpr PageRow kPageRows[] = {
    {"evince", PageStyle::kPageIndex},
    {"atril", PageStyle::kPageIndex},
    {"okular", PageStyle::kOkular},
    {"zathura", PageStyle::kZathura},
    {"qpdfview", PageStyle::kQpdfview},
    {"firefox", PageStyle::kBrowser},
    {"firefox-esr", PageStyle::kBrowser},
    {"chromium", PageStyle::kBrowser},
    {"chromium-browser", PageStyle::kBrowser},
    {"google-chrome", PageStyle::kBrowser},
    {"google-chrome-stable", PageStyle::kBrowser},
    {"brave-browser", PageStyle::kBrowser},
    {"brave-browser-stable", PageStyle::kBrowser},
    {"vivaldi", PageStyle::kBrowser},
    {"vivaldi-stable", PageStyle::kBrowser},
    {"opera", PageStyle::kBrowser},
    {"microsoft-edge", PageStyle::kBrowser},
    {"microsoft-edge-stable", PageStyle::kBrowser},
};

enum class TimeStyle {
  kVlc,        // vlc --start-time=S -- path
  kMpv,        // mpv --start=S -- path
  kCelluloid,  // celluloid --mpv-start=S -- path (mpv's option, prefixed)
  kSmplayer,   // smplayer -ss S path (its own parser takes no "--")
};

struct TimeRow {
  std::string_view name;
  TimeStyle style;
};

constexpr TimeRow kTimeRows[] = {
    {"vlc", TimeStyle::kVlc},
    {"mpv", TimeStyle::kMpv},
    {"celluloid", TimeStyle::kCelluloid},
    {"smplayer", TimeStyle::kSmplayer},
};

}  // namespace

// None means the program isn't in the table, and the caller chooses another way to open the file.
// The page number is passed on unchecked. For okular and page 12 the result is "-p", "12", "--"
// and the path; the "--" keeps a path that starts with "-" from being read as an option.
std::optional<std::vector<std::string>> page_viewer_args(std::string_view name, const std::string& path,
                                                          std::uint32_t page) {
  std::string n = std::to_string(page);
  for (const auto& row : kPageRows) {
    if (row.name != name) continue;
    switch (row.style) {
      case PageStyle::kPageIndex: return std::vector<std::string>{"--page-index=" + n, "--", path};
      case PageStyle::kOkular: return std::vector<std::string>{"-p", n, "--", path};
      case PageStyle::kZathura: return std::vector<std::string>{"-P", n, "--", path};
      case PageStyle::kQpdfview: return std::vector<std::string>{"--", path + "#" + n};
      // The path is percent-encoded before the page is added, so a "#" in a file name can't be
      // taken for the start of the fragment.
      case PageStyle::kBrowser: return std::vector<std::string>{browser_file_url(path) + "#page=" + n};
    }
  }
  return std::nullopt;
}

// Works like page_viewer_args over the time table: mpv at second 75 gives "--start=75", "--" and
// the path.
std::optional<std::vector<std::string>> time_viewer_args(std::string_view name, const std::string& path,
                                                          std::uint64_t second) {
  std::string s = std::to_string(second);
  for (const auto& row : kTimeRows) {
    if (row.name != name) continue;
    switch (row.style) {
      case TimeStyle::kVlc: return std::vector<std::string>{"--start-time=" + s, "--", path};
      case TimeStyle::kMpv: return std::vector<std::string>{"--start=" + s, "--", path};
      case TimeStyle::kCelluloid: return std::vector<std::string>{"--mpv-start=" + s, "--", path};
      case TimeStyle::kSmplayer: return std::vector<std::string>{"-ss", s, path};
    }
  }
  return std::nullopt;
}

// Rounds down and holds the result within range: 75.9 gives 75, -3 gives 0, and infinity gives the
// largest value.
std::uint64_t whole_seconds(double second) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Must come first: comparisons with NaN are false, so it would pass both range tests below and
  // reach the cast, which is undefined for it.
  if (std::isnan(second)) return kMax;
  double whole = std::floor(second);
  if (whole <= 0) return 0;
  // 2^64 is the first double beyond the range.
  if (whole >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(whole);
}

std::string browser_file_url(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Read as unsigned so that bytes from 128 up give an index of 0 to 15 after the shift; a signed
  // char could make it negative.
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // A space, 0x20, becomes "%20" and "#", 0x23, becomes "%23". UTF-8 text is encoded byte by
      // byte, so "é" gives "%C3%A9". A "%" in the name is encoded too, which keeps it literal.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// "/usr/bin/vlc" gives "vlc", a name without a slash is returned whole, and a path ending in a
// slash gives an empty name, which matches no table row.
std::string program_file_name(std::string_view executable) {
  auto slash = executable.rfind('/');
  return std::string(slash == std::string_view::npos ? executable : executable.substr(slash + 1));
}

// Copies the names in table order, so the list follows the rows without separate upkeep.
std::vector<std::string> page_viewer_names() {
  std::vector<std::string> out;
  for (const auto& row : kPageRows) out.emplace_back(row.name);
  return out;
}

std::vector<std::string> time_viewer_names() {
  std::vector<std::string> out;
  for (const auto& row : kTimeRows) out.emplace_back(row.name);
  return out;
}

}  // namespace quenzo
