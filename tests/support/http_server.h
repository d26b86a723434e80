// A small threaded HTTP/1.1 server for tests on 127.0.0.1, with scripted
// answers per path: status, headers, body, redirects, slow bodies (pieces
// with pauses) and cut bodies (fewer bytes than announced, then a close).
// Every connection gets one answer and is closed. Requests are recorded.
// Thread-safe; the destructor wakes paused answers and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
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
};

ScriptedAnswer redirect_to(const std::string& location, int status = 302);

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
