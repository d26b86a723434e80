#include "core/readers/documents/text_decode.h"

#include <cstddef>

#include "base/utf8.h"

namespace quenzo {

namespace {

// Pairs of bytes as UTF-16; an odd last byte is dropped and a surrogate
// without its partner becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
  }
  return out;
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  if (is_valid_utf8(bytes)) return std::string(bytes);

  // The share of U+FFFD is counted on the replaced reading itself, so a real
  // U+FFFD in the input counts as one too.
  std::string lossy;
  lossy.reserve(bytes.size());
  std::size_t characters = 0;
  std::size_t replacements = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const char32_t c = next_code_point(bytes, pos);
    ++characters;
    if (c == kReplacementChar) ++replacements;
    append_utf8(lossy, c);
  }
  if (characters < 20 * replacements) return decode_latin1(bytes);
  return lossy;
}

}  // namespace quenzo
