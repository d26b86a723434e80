// Loads for the door, shared by its tests and its benchmark: clients that
// trickle a request head and connect again as soon as they are closed, and
// a stream of good requests each timed against a limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_client.h"

namespace quenzo::testing {

// Byte i of a request head that never ends: a real start, then 'a's.
inline char slow_head_byte(std::size_t i) {
  static const std::string start = "GET /status HTTP/1.1\r\nX-Slow: ";
  return i < start.size() ? start[i] : 'a';
}

// Whether the door has ended a non-blocking connection; what it sent is read away.
inline bool connection_ended(int fd) {
  char scrap[512];
  for (;;) {
    ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
  }
}

// `count` clients, each sending one byte of a head that never ends every
// `gap`; a client the door closes (or never lets in) connects again at once,
// so each keeps one of the door's connections taken for as long as the door
// lets it.
class TricklingClients {
 public:
  TricklingClients(std::uint16_t port, int count, std::chrono::milliseconds gap = std::chrono::milliseconds(250))
      : port_(port), gap_(gap), clients_(static_cast<std::size_t>(count)) {
    thread_ = std::thread([this] { run(); });
  }
  ~TricklingClients() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_)
      if (c.fd >= 0) ::close(c.fd);
  }
  TricklingClients(const TricklingClients&) = delete;
  TricklingClients& operator=(const TricklingClients&) = delete;

  // Connections made so far, the first ones included.
  std::size_t connections() const { return connections_.load(); }

 private:
  struct Client {
    int fd = -1;
    std::size_t sent = 0;
  };
  static char byte_at(std::size_t i) { return slow_head_byte(i); }
  static bool ended(int fd) { return connection_ended(fd); }
  void connect_one(Client& c) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port_);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    c.sent = 0;
    if (c.fd < 0) return;
    (void)::connect(c.fd, reinterpret_cast<sockaddr*>(&at), sizeof at);  // goes on in the background
    ++connections_;
  }
  void run() {
    while (!stop_) {
      for (auto& c : clients_) {
        if (c.fd >= 0 && ended(c.fd)) {
          ::close(c.fd);
          c.fd = -1;
        }
        if (c.fd < 0) connect_one(c);
        if (c.fd < 0) continue;
        char b = byte_at(c.sent);
        if (::send(c.fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) ++c.sent;
      }
      auto until = std::chrono::steady_clock::now() + gap_;
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const std::uint16_t port_;
  const std::chrono::milliseconds gap_;
  std::vector<Client> clients_;  // the sending thread's alone
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `count` requests, one started every `every`, each on a thread of its own
// and read by its Content-Length: how many were answered "200 OK" within
// `limit` of their start.
struct TimedRequests {
  int sent = 0;
  int answered_in_time = 0;
  int other_answers = 0;  // a status but not 200, or 200 too late
  int unanswered = 0;
};

inline TimedRequests timed_requests(std::uint16_t port, const std::string& request, int count,
                                    std::chrono::milliseconds every, std::chrono::milliseconds limit) {
  std::atomic<int> in_time{0}, other{0}, none{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      auto start = std::chrono::steady_clock::now();
      RawReply r = raw_request(port, request, false, static_cast<int>(limit.count()), true);
      bool late = std::chrono::steady_clock::now() - start > limit;
      if (r.status == "200 OK" && !late) ++in_time;
      else if (!r.status.empty()) ++other;
      else ++none;
    });
    std::this_thread::sleep_for(every);
  }
  for (auto& t : threads) t.join();
  return {count, in_time.load(), other.load(), none.load()};
}

}  // namespace quenzo::testing
