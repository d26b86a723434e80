/*
 * Carries file paths through JSON without losing bytes that are not UTF-8. put_path writes a path
 * and path_member reads it back; both take the name of the second member from bytes_key, so the
 * two sides agree on where the exact bytes are. The base64 pair does the byte work for them, and
 * its decoder is strict: it refuses a bad text as a whole and returns no partial result.
 */
#include "core/text/path_json.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace quenzo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_text(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // The cast to an unsigned byte matters: where char is signed, 0xE9 would widen to a negative
    // number and set bits above the 24 used here. A lone 0xE9 gives v = 0xE90000, sextets 58 and
    // 16, so "6Q==".
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
  }
  return out;
}

std::optional<std::string> bytes_from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded. An '=' anywhere else, or one in third place with another
    // character after it, is left to sextet, which answers -1 and so rejects the text.
    const std::size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int s = k >= 4 - pad ? 0 : sextet(text[i + k]);
      if (s < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    // Canonical only: the bits a padded group drops must be zero, so each
    // byte string has exactly one text.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

std::string bytes_key(std::string_view key) { return std::string(key) + "_bytes"; }

void put_path(nlohmann::json& object, std::string_view key, std::string_view path) {
  if (is_valid_utf8(path)) {
    object[std::string(key)] = std::string(path);
    return;
  }
  object[std::string(key)] = utf8_lossy(path);
  object[bytes_key(key)] = base64_text(path);
}

Result<std::optional<std::string>> path_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::optional<std::string>();
  std::string path;
  const auto bytes = object.find(bytes_key(key));
  // A bytes member that is not a string is passed over and the text member decides; a string that
  // fails to decode is an error, since the text beside it may be lossy.
  if (bytes != object.end() && bytes->is_string()) {
    auto decoded = bytes_from_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return Error("`" + bytes_key(key) + "` isn't base64");
    path = std::move(*decoded);
  } else {
    const auto text = object.find(std::string(key));
    if (text == object.end() || !text->is_string()) return std::optional<std::string>();
    path = text->get<std::string>();
  }
  // Checked after both branches, because decoded base64 and a JSON string with an escaped NUL can
  // both bring one in.
  if (path.find('\0') != std::string::npos) return Error("a path can't hold a NUL byte");
  return std::optional<std::string>(std::move(path));
}

}  // namespace quenzo
