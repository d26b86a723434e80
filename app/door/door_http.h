// The door's HTTP pieces, apart from its sockets: reading a request head
// under its 16 KiB cap, the Host and bearer checks, the query parameters and
// the response bytes. Each is a plain function of its input; safe from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenzo {

inline constexpr std::size_t kDoorHeadCap = 16384;
inline constexpr std::size_t kDoorReadBuffer = 8192;

// Reads lines through an 8 KiB buffer from `read` (recv's contract: bytes,
// 0 at the end, -1 on failure). Once kDoorHeadCap bytes have come in, every
// further read reports the end, so a line cut by the cap ends there.
class HeadReader {
 public:
  using ReadFn = std::function<long(char* buffer, std::size_t size)>;
  explicit HeadReader(ReadFn read) : read_(std::move(read)) {}

  enum class Outcome { line, end, failed };
  // Bytes up to and including the next "\n", or up to the end; `end` when
  // nothing came before it.
  Outcome read_line(std::string& line);

 private:
  ReadFn read_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::size_t total_ = 0;
  bool ended_ = false;
};

// Whether the bytes received so far hold a whole head as read_door_head
// reads it: a request line that is not UTF-8, or the request line and then
// a line that ends the head (blank once trimmed, or not UTF-8). The end of
// the stream, a failed read and the cap end a head too: those are the
// caller's to see. Given the same bytes again as they grow, it looks at
// each line once.
class HeadScan {
 public:
  bool complete(std::string_view bytes);

 private:
  std::size_t at_ = 0;
  bool request_line_ = false;
  bool done_ = false;
};

// What the head says, as far as the door looks.
struct DoorHead {
  bool readable = false;  // the request line came and is UTF-8
  std::string method;
  std::string target;
  bool host_ok = false;   // the last Host line names this door
  bool token_ok = false;  // the last Authorization line carries the token
};

// Reads the request line and the header lines; the last Host and the last
// Authorization line decide. An empty token authorises nothing.
DoorHead read_door_head(HeadReader& reader, std::uint16_t port, const std::string& token);

// "127.0.0.1:{port}" or "localhost:{port}", exactly.
bool door_host_matches(std::string_view value, std::uint16_t port);
// "Bearer " and the token, compared over the whole token without stopping early.
bool door_bearer_matches(std::string_view value, const std::string& token);

// The decoded value of the first parameter called `name`, or nothing.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// The search limit: 10 when missing or not a plain unsigned 64-bit decimal
// ("+" allowed), then clamped to 1..50.
std::uint64_t door_search_limit(const std::optional<std::string>& text);

// The whole response: status line, the five headers, the compact JSON body
// (keys in byte order, non-ASCII as UTF-8).
std::string door_response_text(std::string_view status, const nlohmann::json& body);
nlohmann::json door_error_body(std::string_view message);

}  // namespace quenzo
