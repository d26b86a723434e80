#include "app/door/door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/text/text.h"

namespace quenzo {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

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

// The same for a connection closed unanswered by the intake, which must
// not wait: there is no answer a reset could cut off.
void close_unanswered(int fd) {
  char scrap[64];
  (void)::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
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

// The head read from the bytes that came: them, then the end of the stream
// (or a failed read, when the connection failed).
DoorHead head_of(const std::string& bytes, bool failed, const Door& settings) {
  std::size_t at = 0;
  HeadReader reader([&bytes, &at, failed](char* buffer, std::size_t size) -> long {
    std::size_t n = std::min(size, bytes.size() - at);
    if (n == 0) return failed ? -1 : 0;
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return static_cast<long>(n);
  });
  return read_door_head(reader, settings.port, settings.token);
}

int ms_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

std::size_t door_connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kDoorConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, kDoorConnections);
}

// A connection whose head is still coming in.
struct RunningDoor::Incoming {
  int fd = -1;
  Clock::time_point deadline;
  std::string bytes;
  HeadScan scan;
  bool failed = false;  // a read failed (the peer reset, say)
};

void answer_door_request(App& app, int fd, const DoorHead& head, const DoorLimits& limits) {
  // The intake reads without blocking; the answer is written, and the
  // drain read, under the time-outs (a failure is ignored).
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_timeout(fd, SO_SNDTIMEO, limits.send_ms);
  std::string_view target = head.target;
  auto mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
  if (!head.host_ok) {
    write_json_response(fd, "403 Forbidden", door_error_body("unknown host"));
  } else if (!head.token_ok) {
    write_json_response(fd, "401 Unauthorized", door_error_body("send the token as 'Authorization: Bearer \u2026'"));
  } else if (head.method != "GET") {
    write_json_response(fd, "405 Method Not Allowed", door_error_body("the door only reads"));
  } else if (path == "/status") {
    answer(fd, app.serve_link.request(json{{"op", "counts"}}, limits.status_limit));
  } else if (path == "/search") {
    auto q = query_param(query, "q");
    if (!q || trim_white_space(*q).empty()) {
      write_json_response(fd, "400 Bad Request", door_error_body("say what to look for: /search?q=\u2026"));
    } else {
      std::uint64_t limit = door_search_limit(query_param(query, "limit"));
      answer(fd, app.serve_link.request(json{{"op", "search"}, {"q", *q}, {"limit", limit}}, limits.search_limit));
    }
  } else {
    write_json_response(fd, "404 Not Found", door_error_body("there's /search and /status"));
  }
  drain_and_close(fd, limits.drain_ms);
}

RunningDoor::RunningDoor(App& app, Door settings, int listener, DoorLimits limits)
    : app_(app),
      settings_(std::move(settings)),
      limits_(std::move(limits)),
      max_connections_(limits_.max_connections ? limits_.max_connections : door_connection_cap()),
      listener_(listener) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category());
  try {
    intake_thread_ = std::thread([this] { intake_loop(); });
  } catch (...) {
    ::close(wake_fd_);
    throw;
  }
}

RunningDoor::~RunningDoor() {
  stop_intake();
  // The intake ends once the heads still coming in are answered or late.
  if (intake_thread_.joinable()) intake_thread_.join();
  {
    std::lock_guard<std::mutex> hold(work_lock_);
    closing_ = true;
  }
  work_.notify_all();
  reap_answerers(true);
  ::close(wake_fd_);
}

void RunningDoor::wake() {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void RunningDoor::stop_intake() {
  stop_ = true;
  wake();
  std::unique_lock<std::mutex> hold(listener_lock_);
  listener_closed_.wait(hold, [this] { return !listening_; });
}

void RunningDoor::close_listener() {
  ::close(listener_);
  listener_ = -1;
  {
    std::lock_guard<std::mutex> hold(listener_lock_);
    listening_ = false;
  }
  listener_closed_.notify_all();
}

std::size_t RunningDoor::answer_threads() {
  reap_answerers(false);
  std::lock_guard<std::mutex> hold(work_lock_);
  return answerers_.size();
}

void RunningDoor::reap_answerers(bool all) {
  std::vector<Answerer> ended;
  {
    std::lock_guard<std::mutex> hold(work_lock_);
    for (auto it = answerers_.begin(); it != answerers_.end();) {
      if (all || it->done->load()) {
        ended.push_back(std::move(*it));
        it = answerers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& a : ended) a.thread.join();
}

void RunningDoor::released() {
  // Only a full intake waits for this; the others poll the listener anyway.
  if (held_.fetch_sub(1) == max_connections_) wake();
}

void RunningDoor::hand_over(int fd, DoorHead head) {
  reap_answerers(false);
  std::unique_lock<std::mutex> hold(work_lock_);
  ready_.push_back({fd, std::move(head)});
  std::size_t running = 0;
  for (const auto& a : answerers_) running += !a.done->load();
  if (ready_.size() > idle_ && running < limits_.answer_threads) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      answerers_.push_back({limits_.start_thread([this, done] { answer_loop(done); }), done});
    } catch (const std::system_error&) {
      // No thread for it: with another one running it waits its turn;
      // with none it is closed unanswered and the door goes on.
      if (running == 0) {
        ready_.pop_back();
        hold.unlock();
        close_unanswered(fd);
        released();
        return;
      }
    }
  }
  hold.unlock();
  work_.notify_one();
}

void RunningDoor::answer_loop(std::shared_ptr<std::atomic<bool>> done) {
  std::unique_lock<std::mutex> hold(work_lock_);
  for (;;) {
    ++idle_;
    bool woke = work_.wait_for(hold, std::chrono::milliseconds(limits_.idle_thread_ms),
                               [this] { return !ready_.empty() || closing_; });
    --idle_;
    if (!woke || ready_.empty()) break;
    Ready r = std::move(ready_.front());
    ready_.pop_front();
    hold.unlock();
    answer_door_request(app_, r.fd, r.head, limits_);
    released();
    hold.lock();
  }
  // Marked under the lock, so hand_over never counts on a thread that has
  // already left its loop.
  *done = true;
}

void RunningDoor::intake_loop() {
  std::vector<Incoming> incoming;
  std::vector<pollfd> polled;
  Clock::time_point accept_again{};  // after a failed accept, the next try
  bool listening = true;
  for (;;) {
    if (stop_ && listening) {
      close_listener();
      listening = false;
    }
    if (!listening && incoming.empty()) break;

    // Heads not in by their deadline get the close alone.
    auto now = Clock::now();
    Clock::time_point next = now + std::chrono::milliseconds(limits_.accept_wait_ms);
    for (auto it = incoming.begin(); it != incoming.end();) {
      if (it->deadline <= now) {
        close_unanswered(it->fd);
        released();
        it = incoming.erase(it);
      } else {
        next = std::min(next, it->deadline);
        ++it;
      }
    }

    bool accepting = listening && held_.load() < max_connections_ && now >= accept_again;
    if (listening && now < accept_again) next = std::min(next, accept_again);
    polled.clear();
    polled.push_back({wake_fd_, POLLIN, 0});
    if (accepting) polled.push_back({listener_, POLLIN, 0});
    std::size_t first_incoming = polled.size();
    for (const auto& c : incoming) polled.push_back({c.fd, POLLIN, 0});
    int ready = ::poll(polled.data(), polled.size(), ms_until(next, now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Nothing poll can fail on here but a shortage: wait it out.
      std::this_thread::sleep_for(std::chrono::milliseconds(limits_.accept_wait_ms));
      continue;
    }
    if (polled[0].revents) {
      std::uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }

    // Bytes of the heads coming in; a head that is in goes to be answered.
    std::vector<std::size_t> finished;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      if (!polled[first_incoming + i].revents) continue;
      Incoming& c = incoming[i];
      bool ended = false;
      while (c.bytes.size() < kDoorHeadCap) {
        char buffer[kDoorReadBuffer];
        std::size_t room = std::min(sizeof buffer, kDoorHeadCap - c.bytes.size());
        ssize_t n = ::recv(c.fd, buffer, room, MSG_DONTWAIT);
        if (n > 0) {
          c.bytes.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) ended = true;
        else if (errno == EINTR) continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK) c.failed = true;
        break;
      }
      if (!ended && !c.failed && c.bytes.size() < kDoorHeadCap && !c.scan.complete(c.bytes)) continue;
      finished.push_back(i);
    }
    for (auto i = finished.rbegin(); i != finished.rend(); ++i) {
      Incoming c = std::move(incoming[*i]);
      incoming.erase(incoming.begin() + static_cast<std::ptrdiff_t>(*i));
      // The stream's end or a failed read ends the head where it is, as the
      // reader sees it.
      DoorHead head = head_of(c.bytes, c.failed, settings_);
      // A request line that is not UTF-8, or that could not be read, gets
      // no answer.
      if (!head.readable) {
        close_unanswered(c.fd);
        released();
        continue;
      }
      hand_over(c.fd, std::move(head));
    }

    if (!accepting || !(polled[1].revents & POLLIN)) continue;
    // A batch at a time, so the heads coming in are read meanwhile.
    for (int batch = 0; batch < 64 && held_.load() < max_connections_; ++batch) {
      sockaddr_storage peer{};
      socklen_t peer_size = sizeof peer;
      int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // A failed accept (no descriptors left, say) would fail again at
        // once: wait before the next try; the client waits in the backlog.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
          accept_again = Clock::now() + std::chrono::milliseconds(limits_.accept_wait_ms);
        break;
      }
      if (!loopback_peer(peer)) {
        ::close(fd);
        continue;
      }
      ++held_;
      Incoming c;
      c.fd = fd;
      c.deadline = Clock::now() + std::chrono::milliseconds(limits_.receive_ms);
      incoming.push_back(std::move(c));
    }
  }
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
  // A burst waits in the backlog while the intake is full, rather than
  // having its connections dropped.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<RunningDoor>(app, settings, fd, std::move(limits));
  } catch (const std::system_error&) {
    ::close(fd);
    return nullptr;
  }
}

}  // namespace quenzo
