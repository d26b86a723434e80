// A raw HTTP client for loopback tests: connects to 127.0.0.1, sends bytes
// as they are given, optionally closes its sending side, and reads the
// answer until the server closes (bounded by a receive time-out).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quenzo::testing {

// A connected socket to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);

struct RawReply {
  bool closed = false;      // the server closed (rather than the time-out)
  std::string bytes;        // everything received
  std::string status;       // "403 Forbidden"; "" when no status line came
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
};

// Reads until the server closes, or with by_length (as curl and browsers
// do) until the head and Content-Length bytes of body have come.
RawReply read_reply(int fd, int limit_ms = 10000, bool by_length = false);
RawReply raw_request(std::uint16_t port, const std::string& bytes, bool shut_write = false,
                     int limit_ms = 10000, bool by_length = false);

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

}  // namespace quenzo::testing
