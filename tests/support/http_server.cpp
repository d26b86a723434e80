/*
 * Serves scripted answers on the loopback address. An acceptor thread gives each connection its
 * own thread, which reads one request head, records it, takes the next answer for its target,
 * sends that and closes. mutex_ guards the scripts, the records, the stop flag and the list of
 * threads, and is not held while a socket is read or written. Waits for connections and request
 * bytes are polls of 20 ms, and pauses sleep on stop_cv_, so these waits notice a stop soon.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/ascii.h"

namespace quenzo::testing {

namespace {

// send may take fewer bytes than offered, so the rest is offered again. MSG_NOSIGNAL turns a
// client that has hung up into a false return instead of a signal that would end the test program.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

ScriptedAnswer redirect_to(const std::string& location, int status) {
  ScriptedAnswer a;
  a.status = status;
  a.reason = "Found";
  a.headers = {{"Location", location}};
  a.body = "moved";
  return a;
}

// The linked size describes the file at the target, while Content-Length counts this answer's own
// short body, the 5 bytes of "moved".
ScriptedAnswer hub_redirect(const std::string& location, const std::string& sha256, std::uint64_t size,
                            const std::string& commit) {
  ScriptedAnswer a = redirect_to(location, 302);
  a.headers.emplace_back("X-Linked-Size", std::to_string(size));
  a.headers.emplace_back("X-Linked-Etag", "\"" + sha256 + "\"");
  a.headers.emplace_back("X-Repo-Commit", commit);
  return a;
}

ScriptedAnswer ranged_answer(std::string body) {
  ScriptedAnswer a;
  a.body = std::move(body);
  a.honour_range = true;
  return a;
}

ScriptedAnswer body_answer(std::string body) {
  ScriptedAnswer a;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer status_answer(int status, std::string reason) {
  ScriptedAnswer a;
  a.status = status;
  a.reason = std::move(reason);
  a.body = "no";
  return a;
}

// When a header was sent more than once, the first one is returned.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (ascii_equal_ignoring_case(k, name)) return v;
  return std::nullopt;
}

// Port 0 lets the system choose a free port, and getsockname tells which one it was. Listening
// starts before the thread does, so a client may connect as soon as the constructor returns; its
// connection queues until it is accepted.
HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("http_server");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    // The flag is set under the lock so that a waiter cannot miss the stop between testing it and
    // going to sleep. The lock is released before the joins, since the threads need it to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  acceptor_.join();
  // No new connection threads after the acceptor has ended.
  for (std::thread& t : connections_) t.join();
  ::close(listen_fd_);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces any earlier script for the path and starts again at its first answer.
void HttpServer::answer(const std::string& path, std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answers);
  taken_[path] = 0;
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished threads stay in this list until the destructor joins them.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// True when the whole pause went by, false when the server is stopping. The predicate also covers
// a stop that came before the call.
bool HttpServer::wait_or_stop(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, pause, [this] { return stopping_; });
}

ScriptedAnswer HttpServer::next_answer(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(path);
  if (it == answers_.end() || it->second.empty()) {
    ScriptedAnswer missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "no such thing";
    return missing;
  }
  std::size_t& taken = taken_[path];
  // With two answers, successive requests take indices 0, 1, 1, 1. The copy lets answer() replace
  // the script while this one is still being sent.
  const ScriptedAnswer a = it->second[std::min(taken, it->second.size() - 1)];
  ++taken;
  return a;
}

void HttpServer::serve(int fd) {
  std::string head;
  char buffer[4096];
  // The head may arrive in several pieces, so bytes are gathered until the blank line that ends
  // it.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      continue;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }

  RecordedRequest request;
  std::size_t at = head.find("\r\n");
  const std::string first = head.substr(0, at);
  // The target lies between the first and the last space: "GET /a HTTP/1.1" has them at 3 and 6,
  // which gives "/a".
  const std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
  request.method = first.substr(0, s1);
  request.target = s1 == s2 ? "" : first.substr(s1 + 1, s2 - s1 - 1);
  for (std::size_t from = at + 2; from < head.size();) {
    const std::size_t end = head.find("\r\n", from);
    if (end == std::string::npos || end == from) break;
    const std::string line = head.substr(from, end - from);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    from = end + 2;
  }
  {
    // Recorded before the answer is sent, so a client that has its answer will find its request in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  ScriptedAnswer a = next_answer(request.target);
  const std::string& whole = a.shared_body ? *a.shared_body : a.body;
  std::string_view body = whole;
  if (a.honour_range) {
    unsigned long long from = 0;
    const auto range = request.header("Range");
    if (range && std::sscanf(range->c_str(), "bytes=%llu-", &from) == 1) {
      if (from < whole.size()) {
        a.status = 206;
        a.reason = "Partial Content";
        a.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(whole.size() - 1) + "/" +
                                                    std::to_string(whole.size()));
        body = body.substr(static_cast<std::size_t>(from));
      } else {
        a.status = 416;
        a.reason = "Range Not Satisfiable";
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(whole.size()));
        body = {};
      }
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
  for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
  // A scripted length goes out even when it differs from what is sent, which is how a cut body is
  // made. Otherwise it is the length left after the range.
  if (!a.no_content_length) out += "Content-Length: " + std::to_string(a.content_length.value_or(body.size())) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!send_all(fd, out.data(), out.size())) return;

  // A HEAD request has received the same head, length included, but none of the body.
  std::size_t total = request.method == "HEAD" ? 0 : std::min(a.send_bytes, body.size());
  if (a.stall_after) total = std::min(total, *a.stall_after);
  // Ten bytes in pieces of 4 go out as 4, 4 and 2. The minimum of 1 keeps the step from being
  // zero.
  const std::size_t piece = a.piece == 0 ? std::max<std::size_t>(total, 1) : a.piece;
  for (std::size_t sent = 0; sent < total; sent += piece) {
    if (a.pause.count() > 0 && !wait_or_stop(a.pause)) return;
    if (!send_all(fd, body.data() + sent, std::min(piece, total - sent))) return;
  }
  if (a.stall_after) {
    wait_or_stop(std::chrono::hours(1));  // silent until the server stops
    return;
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket closes.
  for (;;) {
    // Closing a socket with unread input can make TCP reset the connection and cost the client the
    // end of the body. Input is therefore drained until the client closes or stays silent for 200
    // ms.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
}

}  // namespace quenzo::testing
