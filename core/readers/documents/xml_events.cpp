/*
 * Cuts XML text into events by moving one position forward through a borrowed string, so names,
 * attributes and text are views into that string, not copies. Control goes from next() to
 * read_markup() at each "<", and from there to a skip or to a tag reader. The tag readers share a
 * stack of open names: a start tag pushes, an end tag must match the top. Values come out raw, so
 * a caller picks one with xml_attribute and then passes it to xml_unescape.
 */
#include "core/readers/documents/xml_events.h"

#include <cstdint>

#include "base/utf8.h"

namespace quenzo {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A character reference's number; nothing when it has no digits, a digit of
// the wrong base, or names no character XML allows (NUL, a surrogate, above
// U+10FFFF).
std::optional<char32_t> char_reference(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // In base 16, "1F600" runs 1, 31, 502, 8032, 128512. The largest value kept before a step is
    // 0x10FFFF, and sixteen times that still fits 32 bits.
    v = v * base + d;
    if (v > 0x10FFFF) return std::nullopt;  // checked per digit: no overflow
  }
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

// Sets the flag that next() tests first. The position no longer matters after this, so callers may
// fail from the middle of a tag.
XmlEvent XmlEventReader::fail() {
  failed_ = true;
  XmlEvent e;
  e.kind = XmlEventKind::error;
  return e;
}

XmlEvent XmlEventReader::next() {
  if (failed_) return fail();
  XmlEvent e;
  if (pos_ >= xml_.size()) return e;  // end_of_input
  if (xml_[pos_] != '<') {
    std::size_t lt = xml_.find('<', pos_);
    // Text that runs to the end of the input is still delivered; the following call then reports
    // end_of_input.
    if (lt == std::string_view::npos) lt = xml_.size();
    e.kind = XmlEventKind::text;
    e.text = xml_.substr(pos_, lt - pos_);
    pos_ = lt;
    return e;
  }
  return read_markup();
}

XmlEvent XmlEventReader::read_markup() {
  const std::string_view rest = xml_.substr(pos_);
  XmlEvent other;
  other.kind = XmlEventKind::other;
  // Searching starts after the opening mark, so its own characters can't serve as the close: in
  // "<!-->" the dashes belong to the opening and a later "-->" is needed. The position moves only
  // when the close is found.
  auto skip_past = [&](std::size_t from, std::string_view close) {
    const std::size_t at = xml_.find(close, pos_ + from);
    if (at == std::string_view::npos) return false;
    pos_ = at + close.size();
    return true;
  };
  if (rest.starts_with("<!--")) return skip_past(4, "-->") ? other : fail();
  if (rest.starts_with("<![CDATA[")) return skip_past(9, "]]>") ? other : fail();
  // Must come after the comment and CDATA tests, because both of those also begin with "<!" and
  // may hold quotes or ">" that mean nothing there.
  if (rest.starts_with("<!")) return skip_declaration() ? other : fail();
  if (rest.starts_with("<?")) return skip_past(2, "?>") ? other : fail();
  if (rest.starts_with("</")) return read_end_tag();
  return read_start_tag();
}

bool XmlEventReader::skip_declaration() {
  // The internal subset of a DOCTYPE may hold ">" inside brackets and
  // quotes; it is passed over as it stands, never interpreted.
  int brackets = 0;
  char quote = 0;
  // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is ignored, the next ">" is inside one
  // bracket, and only the last ">" ends the declaration.
  for (std::size_t i = pos_ + 2; i < xml_.size(); ++i) {
    const char c = xml_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      pos_ = i + 1;
      return true;
    }
  }
  return false;
}

XmlEvent XmlEventReader::read_end_tag() {
  std::size_t i = pos_ + 2;
  const std::size_t name_start = i;
  while (i < xml_.size() && !is_xml_space(xml_[i]) && xml_[i] != '>') ++i;
  const std::string_view name = xml_.substr(name_start, i - name_start);
  while (i < xml_.size() && is_xml_space(xml_[i])) ++i;
  if (i >= xml_.size() || xml_[i] != '>') return fail();
  // Names are compared whole, prefix included, so </p> doesn't close <w:p>. The stack is popped
  // only once the tag has passed every check.
  if (name.empty() || open_.empty() || open_.back() != name) return fail();
  open_.pop_back();
  pos_ = i + 1;
  XmlEvent e;
  e.kind = XmlEventKind::end;
  e.name = name;
  return e;
}

XmlEvent XmlEventReader::read_start_tag() {
  std::size_t i = pos_ + 1;
  const std::size_t name_start = i;
  while (i < xml_.size() && !is_xml_space(xml_[i]) && xml_[i] != '/' &&
         xml_[i] != '>') {
    ++i;
  }
  const std::string_view name = xml_.substr(name_start, i - name_start);
  if (name.empty()) return fail();
  const std::size_t attrs_start = i;
  char quote = 0;
  // Quotes are followed so that a ">" inside an attribute value doesn't end the tag.
  for (; i < xml_.size(); ++i) {
    const char c = xml_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= xml_.size()) return fail();
  XmlEvent e;
  e.name = name;
  // Only a slash directly before ">" makes the element empty: <a/> is empty, while in <a b="x/">
  // the quote comes last. The slash is then cut from the attributes, which leaves length 0 for
  // <a/>.
  const bool empty = i > attrs_start && xml_[i - 1] == '/';
  // An empty element is not pushed, has no end tag to match, and so is allowed even at the depth
  // cap.
  if (!empty && open_.size() >= kXmlMaxDepth) return fail();
  e.attributes = xml_.substr(attrs_start, i - attrs_start - (empty ? 1 : 0));
  e.kind = empty ? XmlEventKind::empty : XmlEventKind::start;
  if (!empty) open_.push_back(name);
  pos_ = i + 1;
  return e;
}

std::string_view xml_local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> xml_attribute(std::string_view attributes,
                                              std::string_view name) {
  std::size_t i = 0;
  const std::size_t n = attributes.size();
  // Each round consumes one name="value" pair, so the first of two equal names wins. A malformed
  // pair ends the search even if the wanted name follows it.
  while (true) {
    while (i < n && is_xml_space(attributes[i])) ++i;
    if (i >= n) return std::nullopt;
    const std::size_t key_start = i;
    while (i < n && attributes[i] != '=' && !is_xml_space(attributes[i])) ++i;
    const std::string_view key = attributes.substr(key_start, i - key_start);
    while (i < n && is_xml_space(attributes[i])) ++i;
    if (key.empty() || i >= n || attributes[i] != '=') return std::nullopt;
    ++i;
    while (i < n && is_xml_space(attributes[i])) ++i;
    if (i >= n || (attributes[i] != '"' && attributes[i] != '\'')) return std::nullopt;
    const char quote = attributes[i++];
    // Only the quote that opened the value closes it; the other kind is ordinary text inside.
    const std::size_t close = attributes.find(quote, i);
    if (close == std::string_view::npos) return std::nullopt;
    if (key == name) return attributes.substr(i, close - i);
    i = close + 1;
  }
}

std::optional<std::string> xml_unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(pos));
      break;
    }
    out.append(raw.substr(pos, amp - pos));
    const std::size_t semi = raw.find(';', amp + 1);
    // A bare "&" is caught here when no ";" follows, and otherwise by the last branch: "a & b;"
    // gives the unknown reference " b".
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (ref.starts_with("#x")) {
      const auto c = char_reference(ref.substr(2), 16);
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else if (ref.starts_with("#")) {
      const auto c = char_reference(ref.substr(1), 10);
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
    // Continuing after the ";" means output is not read again: "&amp;lt;" becomes "&lt;", not "<".
    pos = semi + 1;
  }
  return out;
}

}  // namespace quenzo
