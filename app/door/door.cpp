#include "app/door/door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/door/door_http.h"
#include "core/text/text.h"

namespace quenzo {
namespace {

using nlohmann::json;

void set_timeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Write failures are the peer's business: the connection closes anyway.
void send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void write_json_response(int fd, std::string_view status, const json& body) {
  send_all(fd, door_response_text(status, body));
}

// A short read of what the peer still sends, then the close: closing with
// unread bytes would reset the connection and could cut off the answer.
void drain_and_close(int fd, int drain_ms) {
  set_timeout(fd, SO_RCVTIMEO, drain_ms);
  char scrap[64];
  (void)::recv(fd, scrap, sizeof scrap, 0);
  ::close(fd);
}

bool loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

void answer(int fd, Result<json> reply) {
  if (reply) write_json_response(fd, "200 OK", *reply);
  else write_json_response(fd, "500 Internal Server Error", door_error_body(reply.error().text()));
}

}  // namespace

void handle_door_request(App& app, const Door& settings, int fd, const DoorLimits& limits) {
  set_timeout(fd, SO_SNDTIMEO, limits.send_ms);
  // One deadline for the whole head, not for each read: a client sending a
  // byte now and then would otherwise keep its place for hours.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.receive_ms);
  bool late = false;
  DoorHead head;
  {
    HeadReader reader([fd, deadline, &late](char* buffer, std::size_t size) -> long {
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0) {
          if (errno == EINTR) continue;
          return -1;
        }
        if (ready == 0) {
          late = true;
          return -1;
        }
        ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return static_cast<long>(n);
      }
    });
    head = read_door_head(reader, settings.port, settings.token);
  }
  // A head that isn't in by the deadline gets no answer, as one that never
  // starts doesn't.
  if (head.readable && !late) {
    std::string_view target = head.target;
    auto mark = target.find('?');
    std::string_view path = target.substr(0, mark);
    std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
    if (!head.host_ok) {
      write_json_response(fd, "403 Forbidden", door_error_body("unknown host"));
    } else if (!head.token_ok) {
      write_json_response(fd, "401 Unauthorized",
                          door_error_body("send the token as 'Authorization: Bearer \u2026'"));
    } else if (head.method != "GET") {
      write_json_response(fd, "405 Method Not Allowed", door_error_body("the door only reads"));
    } else if (path == "/status") {
      answer(fd, app.serve_link.request(json{{"op", "counts"}}, limits.status_limit));
    } else if (path == "/search") {
      auto q = query_param(query, "q");
      if (!q || trim_white_space(*q).empty()) {
        write_json_response(fd, "400 Bad Request",
                            door_error_body("say what to look for: /search?q=\u2026"));
      } else {
        std::uint64_t limit = door_search_limit(query_param(query, "limit"));
        answer(fd, app.serve_link.request(json{{"op", "search"}, {"q", *q}, {"limit", limit}},
                                          limits.search_limit));
      }
    } else {
      write_json_response(fd, "404 Not Found", door_error_body("there's /search and /status"));
    }
  }
  drain_and_close(fd, limits.drain_ms);
}

RunningDoor::RunningDoor(App& app, Door settings, int listener, DoorLimits limits)
    : app_(app), settings_(std::move(settings)), limits_(limits), listener_(listener) {
  accept_thread_ = std::thread([this] { accept_loop(); });
}

RunningDoor::~RunningDoor() {
  stop_intake();
  reap_finished(true);
}

void RunningDoor::stop_intake() {
  stop_ = true;
  std::lock_guard<std::mutex> hold(accept_lock_);
  if (accept_thread_.joinable()) accept_thread_.join();
}

std::size_t RunningDoor::connections() {
  reap_finished(false);
  std::lock_guard<std::mutex> hold(connections_lock_);
  return connections_.size();
}

void RunningDoor::reap_finished(bool all) {
  std::vector<Connection> ended;
  {
    std::lock_guard<std::mutex> hold(connections_lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || it->done->load()) {
        ended.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended) c.thread.join();
}

void RunningDoor::accept_loop() {
  while (!stop_) {
    reap_finished(false);
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // Nothing waiting: wake for the next connection at once, and look
        // at the stop flag at least every accept_wait_ms.
        pollfd p{listener_, POLLIN, 0};
        (void)::poll(&p, 1, limits_.accept_wait_ms);
      } else {
        // A failed accept (no descriptors left, say) would fail again at
        // once: wait before the next try.
        std::this_thread::sleep_for(std::chrono::milliseconds(limits_.accept_wait_ms));
      }
      continue;
    }
    if (!loopback_peer(peer)) {
      ::close(fd);
      continue;
    }
    // accept4 gives a blocking socket whatever the listener's mode.
    bool full;
    {
      std::lock_guard<std::mutex> hold(connections_lock_);
      full = connections_.size() >= limits_.max_connections;
    }
    if (full) {
      set_timeout(fd, SO_SNDTIMEO, 1000);
      write_json_response(fd, "503 Service Unavailable",
                          door_error_body("the door is busy: try again in a moment"));
      drain_and_close(fd, limits_.drain_ms);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread t = limits_.start_thread([this, fd, done] {
        handle_door_request(app_, settings_, fd, limits_);
        *done = true;
      });
      std::lock_guard<std::mutex> hold(connections_lock_);
      connections_.push_back({std::move(t), done});
    } catch (const std::system_error&) {
      // No thread for this one: refuse it and go on listening.
      ::close(fd);
    }
  }
  ::close(listener_);
  listener_ = -1;
}

std::unique_ptr<RunningDoor> start_door(App& app, const Door& settings, DoorLimits limits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(settings.port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<RunningDoor>(app, settings, fd, limits);
  } catch (const std::system_error&) {
    ::close(fd);
    return nullptr;
  }
}

}  // namespace quenzo
