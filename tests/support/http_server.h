// A small threaded HTTP/1.1 server for tests on 127.0.0.1, with scripted
// answers per path: status, headers, body, redirects, slow bodies (pieces
// with pauses), cut bodies (fewer bytes than announced, then a close),
// bodies without a length, stalls, and answers that honour "Range: bytes=N-"
// with 206 and Content-Range; a HEAD request gets the head alone. Every connection gets one answer and is
// closed. Requests are recorded. Thread-safe; the destructor wakes paused
// and stalled answers and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quenzo::testing {

struct ScriptedAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::size_t> content_length;  // announced; body.size() when unset
  std::size_t send_bytes = static_cast<std::size_t>(-1);  // body bytes sent before closing
  std::size_t piece = 0;                         // body sent in pieces of this size (0: at once)
  std::chrono::milliseconds pause{0};            // before each piece
  // A large body shared between answers instead of `body` (no copies).
  std::shared_ptr<const std::string> shared_body;
  bool no_content_length = false;       // the close alone ends the body
  std::optional<std::size_t> stall_after;  // after this many body bytes, hold the connection silent
  // A request with "Range: bytes=N-" gets 206 with the body from N and its
  // Content-Range (416 when N is past the end); other requests get `status`.
  bool honour_range = false;
};

// The whole body for every request, 206 for ranged ones.
ScriptedAnswer ranged_answer(std::string body);
// 200 with this body, whatever the request asked for.
ScriptedAnswer body_answer(std::string body);
// This status and reason with a short body.
ScriptedAnswer status_answer(int status, std::string reason);

ScriptedAnswer redirect_to(const std::string& location, int status = 302);

// The model hub's answer at a file's resolve address: a 302 to where the
// bytes are, carrying the file's size, its SHA-256 (quoted, as the hub
// writes an entity tag) and the commit of the revision.
ScriptedAnswer hub_redirect(const std::string& location, const std::string& sha256, std::uint64_t size,
                            const std::string& commit);

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" + path
  std::string url(const std::string& path) const;

  // Each request for `path` takes the next answer; the last one repeats.
  // Paths without answers get 404.
  void answer(const std::string& path, std::vector<ScriptedAnswer> answers);
  void answer(const std::string& path, ScriptedAnswer answer) { this->answer(path, std::vector{std::move(answer)}); }

  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  ScriptedAnswer next_answer(const std::string& path);
  bool wait_or_stop(std::chrono::milliseconds pause);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, std::vector<ScriptedAnswer>> answers_;
  std::map<std::string, std::size_t> taken_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace quenzo::testing
