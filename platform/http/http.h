// The one HTTP client of the program (libcurl with OpenSSL): GET and HEAD
// requests over HTTPS, redirects followed only to HTTPS addresses (or not at
// all, when asked), every request sent
// with "User-Agent: quenzo", connect and low-speed time-outs, the body either
// streamed to a callback (which learns the final status and headers before
// the first body byte) or gathered in memory up to a cap, and cancelling
// through a flag. Any thread; one request per call, no shared state but
// libcurl's one-time set-up.
//
// Failure texts: libcurl's own for transport failures (as "Couldn't connect
// to server"), "the server answered {status} {reason}" for a status of 400 or
// more, "only https addresses are allowed: {url}", "too many redirects",
// "a redirect without an address", "the request was cancelled".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quenzo {

struct HttpRequest {
  std::string url;  // https://...
  // Extra header lines, written as given ("Range", "bytes=100-").
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The transfer fails when fewer than low_speed_bytes per second arrive for
  // low_speed_time; there is no limit on the whole request.
  std::chrono::milliseconds low_speed_time{std::chrono::seconds(60)};
  long low_speed_bytes = 1;
  int max_redirects = 10;
  // false: a redirect is itself the answer, not followed.
  bool follow_redirects = true;
  bool head_only = false;  // HEAD: the head alone, never a body
  // Plain http to 127.0.0.1 allowed for this request, as first address and
  // redirect target: a model hub on this machine that the user named.
  bool loopback_http = false;
  const std::atomic<bool>* cancel = nullptr;  // checked while waiting and per chunk
};

// The final response's head (after redirects, or the redirect itself when
// they are not followed).
struct HttpReply {
  long status = 0;
  std::string reason;                                        // as the server wrote it
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string url;                                           // the address that answered

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> headers_named(std::string_view name) const;
};

// What a request came to, in two stages:
// - request: the final head could not be had (a transport failure, a refused
//   address or redirect, too many redirects, a status of 400 or more, a
//   cancel before the head); nothing reached the body callback then.
// - body: the head arrived (reply is filled) and the body ended with this
//   status: ok, a transport failure mid-body, the callback's own error, a
//   cancel.
struct HttpOutcome {
  Status request;
  HttpReply reply;
  Status body;
  bool ok() const { return request.ok() && body.ok(); }
};

struct HttpHandlers {
  // Called once with the final head, before any body byte; an error stops
  // the transfer and becomes the outcome's body status.
  std::function<Status(const HttpReply&)> on_head;
  // Called with each piece of the body, in order; an error stops the
  // transfer and becomes the outcome's body status.
  std::function<Status(std::span<const std::uint8_t>)> on_body;
};

HttpOutcome http_stream(const HttpRequest& request, const HttpHandlers& handlers);

// The body gathered in memory, at most max_bytes of it: a longer body is cut
// there and the rest is not read (not an error).
struct HttpBody {
  HttpOutcome outcome;
  std::vector<std::uint8_t> bytes;
};
HttpBody http_get(const HttpRequest& request, std::size_t max_bytes);

// Test seam: lets plain http:// to 127.0.0.1 through, as the first address
// and as a redirect target, so tests can talk to a local server. Only test
// programs call it; nothing in the program or its settings reaches it.
void allow_loopback_http_for_tests(bool allow);

}  // namespace quenzo
