/*
 * Turns request bytes into the few facts the door acts on, and builds its reply. read_door_head
 * pulls lines from a HeadReader, which refills its buffer through the supplied read call, and
 * passes header values to the host and bearer checks. HeadScan applies the same end-of-head rules
 * to bytes its caller has gathered, so the two must change together. query_param and
 * door_search_limit decode query values, and door_response_text puts a JSON body behind its
 * headers.
 */
#include "app/door/door_http.h"

#include <cstring>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/text/text.h"

namespace quenzo {

HeadReader::Outcome HeadReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (at_ < buffer_.size()) {
      auto nl = buffer_.find('\n', at_);
      std::size_t end = nl == std::string::npos ? buffer_.size() : nl + 1;
      line.append(buffer_, at_, end - at_);
      at_ = end;
      if (nl != std::string::npos) return Outcome::line;
      continue;
    }
    // At the end or the cap a partial line is still handed out once as a line; the next call finds
    // nothing and reports the end.
    if (ended_ || total_ >= kDoorHeadCap) return line.empty() ? Outcome::end : Outcome::line;
    // The last refill shrinks to what the cap leaves: with 16000 bytes already in, at most 384 are
    // asked for.
    buffer_.resize(std::min(kDoorReadBuffer, kDoorHeadCap - total_));
    long got = read_(buffer_.data(), buffer_.size());
    if (got < 0) {
      // Emptied because the resize above made room for bytes that never came, which a later call
      // would hand out as input.
      buffer_.clear();
      at_ = 0;
      return Outcome::failed;
    }
    buffer_.resize(static_cast<std::size_t>(got));
    at_ = 0;
    total_ += static_cast<std::size_t>(got);
    if (got == 0) ended_ = true;
  }
}

bool HeadScan::complete(std::string_view bytes) {
  while (!done_) {
    auto nl = bytes.find('\n', at_);
    if (nl == std::string_view::npos) return false;
    std::string_view line = bytes.substr(at_, nl + 1 - at_);
    // Kept between calls, so the next one resumes after the last whole line; the caller must pass
    // the same bytes from their start, only longer.
    at_ = nl + 1;
    if (!request_line_) {
      request_line_ = true;
      done_ = !is_valid_utf8(line);
    } else {
      done_ = !is_valid_utf8(line) || trim_white_space(line).empty();
    }
  }
  return true;
}

bool door_host_matches(std::string_view value, std::uint16_t port) {
  std::string p = std::to_string(port);
  return value == "127.0.0.1:" + p || value == "localhost:" + p;
}

bool door_bearer_matches(std::string_view value, const std::string& token) {
  constexpr std::string_view scheme = "Bearer ";
  if (token.empty() || value.size() < scheme.size()) return false;
  if (value.substr(0, scheme.size()) != scheme) return false;
  std::string_view rest = value.substr(scheme.size());
  // The loop below indexes rest by the token's size, so the lengths must agree first.
  if (rest.size() != token.size()) return false;
  // Every byte is looked at, so the time taken says nothing of where a
  // guess first went wrong.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff = diff | static_cast<unsigned char>(rest[i] ^ token[i]);
  return diff == 0;
}

DoorHead read_door_head(HeadReader& reader, std::uint16_t port, const std::string& token) {
  DoorHead head;
  std::string line;
  auto first = reader.read_line(line);
  if (first == HeadReader::Outcome::failed || !is_valid_utf8(line)) return head;
  head.readable = true;
  // Copied because the header loop reuses line, and the method and target are cut out only after
  // it.
  std::string request_line = line;
  for (;;) {
    if (reader.read_line(line) != HeadReader::Outcome::line) break;
    if (!is_valid_utf8(line)) break;
    if (trim_white_space(line).empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = ascii_lower(trim_white_space(std::string_view(line).substr(0, colon)));
    std::string_view value = trim_white_space(std::string_view(line).substr(colon + 1));
    if (name == "host") head.host_ok = door_host_matches(value, port);
    else if (name == "authorization") head.token_ok = door_bearer_matches(value, token);
  }
  // The method and the target: the first two words of the request line.
  std::string_view rest = request_line;
  auto next_word = [&rest]() {
    std::string_view t = trim_white_space(rest);
    std::size_t end = 0;
    while (end < t.size() && !std::isspace(static_cast<unsigned char>(t[end]))) ++end;
    std::string word(t.substr(0, end));
    rest = t.substr(end);
    return word;
  };
  head.method = next_word();
  head.target = next_word();
  return head;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    auto amp = query.find('&', at);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(at, amp - at);
    // After the last piece this is size + 1, which ends the loop; a trailing "&" gives one more,
    // empty piece, skipped for want of "=".
    at = amp + 1;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos || piece.substr(0, eq) != name) continue;
    std::string_view raw = piece.substr(eq + 1);
    std::string bytes;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        bytes += ' ';
      } else if (raw[i] == '%' && i + 2 < raw.size() + 0 && hex(raw[i + 1]) >= 0 &&
                 hex(raw[i + 2]) >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A. A broken escape such as "%4" or "%zz" is kept
        // as written.
        bytes += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
        i += 2;
      } else {
        bytes += raw[i];
      }
    }
    return utf8_lossy(bytes);
  }
  return std::nullopt;
}

std::uint64_t door_search_limit(const std::optional<std::string>& text) {
  constexpr std::uint64_t fallback = 10;
  if (!text) return fallback;
  std::string_view digits = *text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as value * 10 + d fits only up to this bound. A number past 64
    // bits thus gives the fallback 10, while a large one that fits is clamped to 50.
    if (value > (UINT64_MAX - d) / 10) return fallback;
    value = value * 10 + d;
  }
  if (value == 0) return 1;
  return value > 50 ? 50 : value;
}

nlohmann::json door_error_body(std::string_view message) {
  return nlohmann::json{{"error", std::string(message)}};
}

std::string door_response_text(std::string_view status, const nlohmann::json& body) {
  // The replace handler stands in for invalid UTF-8, on which dump would otherwise throw. The body
  // is built first because Content-Length counts its bytes.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(text.size());
  out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  out += text;
  return out;
}

}  // namespace quenzo
