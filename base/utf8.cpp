#include "base/utf8.h"

namespace quenzo {

namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Bytes in a well-formed sequence led by b, or 0 when b cannot lead one.
inline int sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;  // continuation bytes and the overlong leads C0, C1
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 0;
}

// The range allowed for the second byte narrows for E0, ED, F0 and F4: that
// is what rules out overlongs, surrogates and values above U+10FFFF, and
// what makes the maximal subpart end at the first byte.
inline bool second_byte_ok(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

// Decodes one code point; well_formed tells a real U+FFFD from a fault.
char32_t decode(std::string_view s, std::size_t& pos, bool& well_formed) {
  const unsigned char lead = byte_at(s, pos);
  ++pos;
  well_formed = false;
  if (lead < 0x80) {
    well_formed = true;
    return lead;
  }
  const int len = sequence_length(lead);
  if (len == 0) return kReplacementChar;
  char32_t c = lead & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    if (pos >= s.size()) return kReplacementChar;
    const unsigned char b = byte_at(s, pos);
    const bool ok = k == 1 ? second_byte_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return kReplacementChar;  // the offending byte starts anew
    c = (c << 6) | (b & 0x3F);
    ++pos;
  }
  well_formed = true;
  return c;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  bool well_formed;
  return decode(s, pos, well_formed);
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    bool well_formed;
    decode(s, pos, well_formed);
    if (well_formed) {
      out.append(s.substr(start, pos - start));
    } else {
      append_utf8(out, kReplacementChar);
    }
  }
  return out;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    next_code_point(s, pos);
    ++n;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    bool well_formed;
    decode(s, pos, well_formed);
    if (!well_formed) return false;
  }
  return true;
}

}  // namespace quenzo
