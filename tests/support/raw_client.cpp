/*
 * Carries one HTTP exchange over a blocking loopback socket. raw_request connects, sends the
 * bytes, may shut its sending side, and passes the socket to read_reply, which gathers raw bytes
 * first and splits them into status, headers and body once reading has ended. read_reply leaves
 * the socket open, so whoever connected must close it.
 */
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quenzo::testing {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Whether the head has come and the body is as long as it says.
bool complete(const std::string& bytes) {
  auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  // The match is case-sensitive, and one past the head belongs to the body. Without the header,
  // by_length changes nothing and reading goes on to the close or time-out.
  auto at = bytes.find("Content-Length: ");
  if (at == std::string::npos || at > head_end) return false;
  std::size_t length = std::stoul(bytes.substr(at + 16));
  // The 4 is the blank line's "\r\n\r\n": with head_end 40 and a length of 5, the reply is
  // complete at 49 bytes.
  return bytes.size() >= head_end + 4 + length;
}

}  // namespace

RawReply read_reply(int fd, int limit_ms, bool by_length) {
  RawReply r;
  // 1500 ms becomes 1 s and 500000 us. The limit holds for each recv, not for the whole reply.
  timeval tv{limit_ms / 1000, (limit_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as closed too, and the bytes already received are kept.
    if (n < 0 && errno == ECONNRESET) {
      r.closed = true;
      break;
    }
    if (n <= 0) {
      r.closed = n == 0;
      break;
    }
    r.bytes.append(buffer, static_cast<std::size_t>(n));
    if (by_length && complete(r.bytes)) break;
  }
  auto head_end = r.bytes.find("\r\n\r\n");
  if (r.bytes.starts_with("HTTP/1.1 ") && head_end != std::string::npos) {
    auto line_end = r.bytes.find("\r\n");
    r.status = r.bytes.substr(9, line_end - 9);
    std::size_t at = line_end + 2;
    // The last header line ends at head_end, so at then moves past it and the loop stops. A
    // repeated header keeps its last value.
    while (at < head_end) {
      auto end = r.bytes.find("\r\n", at);
      std::string line = r.bytes.substr(at, end - at);
      auto colon = line.find(": ");
      if (colon != std::string::npos) r.headers[line.substr(0, colon)] = line.substr(colon + 2);
      at = end + 2;
    }
    r.body = r.bytes.substr(head_end + 4);
  }
  return r;
}

RawReply raw_request(std::uint16_t port, const std::string& bytes, bool shut_write, int limit_ms,
                     bool by_length) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::size_t at = 0;
  while (at < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  if (shut_write) ::shutdown(fd, SHUT_WR);
  RawReply r = read_reply(fd, limit_ms, by_length);
  ::close(fd);
  return r;
}

std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  // The port stays 0, so bind lets the kernel choose one and getsockname reads it back.
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  ::close(fd);
  return ntohs(at.sin_port);
}

}  // namespace quenzo::testing
