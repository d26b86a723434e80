#include "core/readers/documents/html_rtf.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  for (auto w : list) {
    if (s == w) return true;
  }
  return false;
}

// ---- character references ----

std::optional<std::uint32_t> parse_number(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (is_ascii_digit(c)) {
      d = c - '0';
    } else if (base == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
      d = ascii_lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    v = v * base + d;
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool is_scalar_value(std::int64_t v) {
  return v >= 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
}

// Appends what the reference between "&" and ";" stands for; false when it
// is none the reader knows.
bool append_reference(std::string& out, std::string_view ref) {
  if (ref == "lt") return out.push_back('<'), true;
  if (ref == "gt") return out.push_back('>'), true;
  if (ref == "amp") return out.push_back('&'), true;
  if (ref == "quot") return out.push_back('"'), true;
  if (ref == "apos") return out.push_back('\''), true;
  if (ref == "nbsp") return out.push_back(' '), true;
  if (!ref.starts_with('#')) return false;
  ref.remove_prefix(1);
  int base = 10;
  if (ref.starts_with('x') || ref.starts_with('X')) {
    base = 16;
    ref.remove_prefix(1);
  }
  const auto v = parse_number(ref, base);
  if (!v || !is_scalar_value(*v)) return false;
  append_utf8(out, static_cast<char32_t>(*v));
  return true;
}

// ---- HTML ----

constexpr std::string_view kSkippedElements[] = {"script", "style", "noscript", "svg"};
// Every element a browser lays out as a block of its own: text on either side
// of one is never one word ("<dt>term</dt><dd>meaning" is two).
constexpr std::string_view kLineTags[] = {
    "p",       "br",     "li",       "tr",      "h1",     "h2",         "h3",      "h4",
    "h5",      "h6",     "ul",       "ol",      "div",    "pre",        "title",   "table",
    "section", "article", "blockquote", "dl",   "dt",     "dd",         "caption", "header",
    "footer",  "nav",    "aside",    "main",    "figure", "figcaption", "address", "details",
    "summary", "hr",     "form",     "fieldset", "legend", "option",    "hgroup",  "menu",
    "dialog",  "thead",  "tbody",    "tfoot"};

// Length of the white space at the start (or end) of s, by Unicode
// White_Space, so the tag text is trimmed as the rest of the system trims.
std::size_t leading_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_code_point(s, next))) break;
    pos = next;
  }
  return pos;
}
std::size_t trailing_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t pos = start;
    const char32_t c = next_code_point(s, pos);
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return s.size() - end;
}

struct Tag {
  bool closing = false;
  bool self_closing = false;
  std::string name;  // ASCII letters and digits, lower-cased
};

Tag parse_tag(std::string_view inner) {
  inner.remove_prefix(leading_space(inner));
  inner.remove_suffix(trailing_space(inner));
  Tag t;
  t.closing = inner.starts_with('/');
  t.self_closing = inner.ends_with('/');
  std::size_t i = 0;
  while (i < inner.size() && inner[i] == '/') ++i;
  while (i < inner.size() && is_ascii_alnum(inner[i])) t.name.push_back(ascii_lower(inner[i++]));
  return t;
}

// Where the closing tag of a skipped element starts: "</" and the name in
// any ASCII letter case, not followed by a further name character. Searching
// for it, rather than reading tags, keeps a "<" inside a script
// ("for (i = 0; i < n; i++)") from swallowing the closing tag and, with it,
// the visible text that follows.
std::size_t find_closing_tag(std::string_view html, std::size_t from, std::string_view name) {
  while (true) {
    const std::size_t at = html.find("</", from);
    if (at == std::string_view::npos) return at;
    const std::size_t after = at + 2 + name.size();
    bool same = after <= html.size();
    for (std::size_t k = 0; same && k < name.size(); ++k) {
      same = ascii_lower(html[at + 2 + k]) == name[k];
    }
    if (same && (after == html.size() || !is_ascii_alnum(html[after]))) return at;
    from = at + 2;
  }
}

// ---- RTF ----

constexpr std::string_view kDestinations[] = {
    "info",        "pict",      "object",    "header",    "footer",    "fonttbl",
    "rsidtbl",     "colortbl",  "xmlnstbl",  "themedata", "datastore", "generator",
    "listtable",   "stylesheet", "latentstyles", "listoverridetable"};

std::optional<std::int32_t> parse_i32(bool negative, std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct RtfState {
  std::string out;
  int depth = 0;           // brace depth
  bool skip = false;       // inside a group being dropped
  int skip_depth = 0;      // depth of the group being dropped
  bool fallback = false;   // drop the one character after a \u word

  void start_skip() {
    if (!skip) {
      skip = true;
      skip_depth = depth;
    }
  }
  void control_word(std::string_view name, std::optional<std::int32_t> param) {
    if (one_of(name, kDestinations)) return start_skip();
    if (skip) return;
    if (name == "u") {
      if (!param) return;
      const std::int64_t cp = *param < 0 ? std::int64_t{*param} + 65536 : *param;
      if (is_scalar_value(cp)) append_utf8(out, static_cast<char32_t>(cp));
      fallback = true;
    } else if (name == "par" || name == "row" || name == "line" || name == "sect" ||
               name == "page") {
      out.push_back('\n');
    } else if (name == "tab" || name == "cell") {
      out.push_back('\t');
    }
  }
};

// Reads the escape starting at the backslash at s[i]; returns where reading
// goes on.
std::size_t rtf_escape(RtfState& st, std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (i + 1 >= n) return n;
  const char d = s[i + 1];
  if (d == '\'') {
    // Four characters are consumed whether or not the digits are valid.
    std::size_t j = i + 2;
    int v = 0;
    bool valid = true;
    for (int k = 0; k < 2; ++k) {
      if (j >= n) {
        valid = false;
        break;
      }
      const int h = hex_value(s[j]);
      if (h < 0) valid = false;
      v = v * 16 + h;
      next_code_point(s, j);
    }
    if (valid) {
      if (!st.skip && !st.fallback) append_utf8(st.out, static_cast<char32_t>(v));
      st.fallback = false;
    }
    return j;
  }
  if (d == '*') {
    st.start_skip();
    return i + 2;
  }
  if (d == '\\' || d == '{' || d == '}') {
    if (!st.skip) st.out.push_back(d);
    return i + 2;
  }
  if (d == '~') {
    st.out.push_back(' ');
    return i + 2;
  }
  if (is_ascii_alpha(d)) {
    std::size_t j = i + 1;
    while (j < n && is_ascii_alpha(s[j])) ++j;
    const std::string_view name = s.substr(i + 1, j - i - 1);
    bool negative = false;
    if (j + 1 < n && s[j] == '-' && is_ascii_digit(s[j + 1])) {
      negative = true;
      ++j;
    }
    const std::size_t digits_start = j;
    while (j < n && is_ascii_digit(s[j])) ++j;
    const auto param = parse_i32(negative, s.substr(digits_start, j - digits_start));
    if (j < n && s[j] == ' ') ++j;
    st.control_word(name, param);
    return j;
  }
  // Any other escape is dropped; "\-" (an optional hyphen) takes its digits
  // and one space with it.
  std::size_t j = i + 1;
  next_code_point(s, j);
  if (d == '-') {
    while (j < n && is_ascii_digit(s[j])) ++j;
    if (j < n && s[j] == ' ') ++j;
  }
  return j;
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    // A reference is at most 10 bytes, so the ";" is looked for no further.
    const std::string_view window = text.substr(amp + 1, 11);
    const std::size_t semi = window.find(';');
    if (semi != std::string_view::npos && append_reference(out, window.substr(0, semi))) {
      pos = amp + 1 + semi + 1;
    } else {
      out.push_back('&');
      pos = amp + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::string html_text(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  std::string skipping;  // name of the element being dropped, or empty
  std::size_t pos = 0;
  while (true) {
    if (!skipping.empty()) {
      const std::size_t at = find_closing_tag(html, pos, skipping);
      if (at == std::string_view::npos) return out;
      const std::size_t gt = html.find('>', at + 2);
      if (gt == std::string_view::npos) return out;
      skipping.clear();
      pos = gt + 1;
      continue;
    }
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    out += decode_entities(html.substr(pos, lt - pos));
    const std::size_t gt = html.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      // A "<" that never closes is kept as text ("5 < 10").
      out += decode_entities(html.substr(lt));
      return out;
    }
    const Tag tag = parse_tag(html.substr(lt + 1, gt - lt - 1));
    pos = gt + 1;
    if (!tag.closing && !tag.self_closing && one_of(tag.name, kSkippedElements)) {
      skipping = tag.name;
      continue;
    }
    if (one_of(tag.name, kLineTags)) {
      out.push_back('\n');
    } else if (tag.name == "td" || tag.name == "th") {
      out.push_back('\t');
    }
  }
  out += decode_entities(html.substr(pos));
  return out;
}

std::string rtf_text(std::string_view rtf) {
  RtfState st;
  st.out.reserve(rtf.size() / 2);
  std::size_t i = 0;
  const std::size_t n = rtf.size();
  while (i < n) {
    const char c = rtf[i];
    if (c == '\r' || c == '\n') {
      ++i;
    } else if (c == '{') {
      ++st.depth;
      ++i;
    } else if (c == '}') {
      if (st.skip && st.skip_depth == st.depth) st.skip = false;
      if (st.depth > 0) --st.depth;
      ++i;
    } else if (c == '\\') {
      i = rtf_escape(st, rtf, i);
    } else {
      const char32_t cp = next_code_point(rtf, i);
      if (!st.skip && !st.fallback) append_utf8(st.out, cp);
      st.fallback = false;
    }
  }
  return std::move(st.out);
}

}  // namespace quenzo
