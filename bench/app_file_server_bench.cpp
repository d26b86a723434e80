// The local-file server's replies against reading the same file directly, in
// one run, the file in the page cache both ways:
//
// 1. A whole 256 MiB file: the server's rate (GET, read off the socket and
//    dropped) against pread in the server's chunk size; and the process's
//    peak resident size above where it started, during the reply.
// 2. Seeks as a video element makes them: kSeeks 64 KiB ranges at random
//    offsets over one kept-open connection, against as many preads; medians.
// 3. A hostile head: 2,000 ranges of the whole file in one request; its time
//    and the peak resident growth (one range is answered).
//
// Usage: app_file_server_bench
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/timing.h"
#include "app/shell/file_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/raw_client.h"

namespace {

using namespace quenzo;
using quenzo::testing::reset_peak;
using quenzo::testing::status_kib;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileBytes = 256ull << 20;
constexpr int kSeeks = 500;
constexpr std::size_t kSeekBytes = 64 * 1024;

using quenzo::bench::ms_since;


using quenzo::bench::median;

bool send_all(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one reply and drops its body; the status, or 0.
int drain_reply(int fd, std::vector<char>& buffer) {
  std::string head;
  std::size_t end;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return 0;
    head.append(buffer.data(), static_cast<std::size_t>(n));
    if ((end = head.find("\r\n\r\n")) != std::string::npos) break;
  }
  int status = std::atoi(head.c_str() + 9);
  auto at = head.find("Content-Length: ");
  std::uint64_t length = at < end ? std::stoull(head.substr(at + 16)) : 0;
  std::uint64_t got = head.size() - end - 4;
  while (got < length) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return 0;
    got += static_cast<std::uint64_t>(n);
  }
  return status;
}

}  // namespace

int main() {
  char folder[] = "/tmp/quenzo-file-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  std::string path = std::string(folder) + "/film.mp4";
  {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (std::uint64_t at = 0; at < kFileBytes; at += block.size()) out.write(block.data(), block.size());
  }

  std::mutex lock;
  std::condition_variable ready;
  GMainLoop* loop = nullptr;
  std::string host, token;
  std::thread serving([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* own = g_main_loop_new(context, FALSE);
    {
      FileServer server;
      server.grant(folder);
      bool ok = server.start().ok();
      {
        std::lock_guard<std::mutex> hold(lock);
        host = server.origin().substr(7);
        token = server.token();
        loop = own;
      }
      ready.notify_one();
      if (ok) g_main_loop_run(own);
    }
    g_main_loop_unref(own);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [&] { return loop != nullptr; });
  }
  if (host.empty()) return 1;
  auto port = static_cast<std::uint16_t>(std::stoi(host.substr(host.find(':') + 1)));
  auto request = [&](const std::string& extra) {
    return "GET /" + token + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
  };
  std::vector<char> buffer(256 * 1024);

  // 1. The whole file.
  int file = ::open(path.c_str(), O_RDONLY);
  auto t = Clock::now();
  for (std::uint64_t at = 0; at < kFileBytes; at += FileServer::kChunkBytes)
    if (::pread(file, buffer.data(), FileServer::kChunkBytes, static_cast<off_t>(at)) <= 0) return 1;
  double pread_ms = ms_since(t);
  long before = status_kib("VmRSS:");
  reset_peak();
  int fd = testing::connect_loopback(port);
  t = Clock::now();
  int status = send_all(fd, request("")) ? drain_reply(fd, buffer) : 0;
  double served_ms = ms_since(t);
  long grown = status_kib("VmHWM:") - before;
  double mib = static_cast<double>(kFileBytes) / (1 << 20);
  std::printf("whole file (%.0f MiB): status %d, served %.0f MiB/s, pread %.0f MiB/s, ratio %.2f; peak RSS +%ld KiB\n",
              mib, status, mib / served_ms * 1000, mib / pread_ms * 1000, served_ms / pread_ms, grown);

  // 2. Seeks on the kept-open connection.
  std::mt19937_64 random(7);
  std::vector<double> served, direct;
  for (int i = 0; i < kSeeks; ++i) {
    std::uint64_t at = random() % (kFileBytes - kSeekBytes);
    t = Clock::now();
    if (::pread(file, buffer.data(), kSeekBytes, static_cast<off_t>(at)) <= 0) return 1;
    direct.push_back(ms_since(t));
    std::string range = "Range: bytes=" + std::to_string(at) + "-" + std::to_string(at + kSeekBytes - 1) + "\r\n";
    t = Clock::now();
    if (!send_all(fd, request(range)) || drain_reply(fd, buffer) != 206) return 1;
    served.push_back(ms_since(t));
  }
  std::printf("seeks (%d x 64 KiB): served median %.3f ms, pread median %.3f ms, ratio %.1f\n", kSeeks,
              median(served), median(direct), median(served) / median(direct));
  ::close(fd);
  ::close(file);

  // 3. 2,000 whole-file ranges in one head.
  std::string ranges = "Range: bytes=0-";
  for (int i = 1; i < 2000; ++i) ranges += ",0-";
  before = status_kib("VmRSS:");
  reset_peak();
  fd = testing::connect_loopback(port);
  t = Clock::now();
  status = send_all(fd, request(ranges + "\r\n")) ? drain_reply(fd, buffer) : 0;
  double hostile_ms = ms_since(t);
  grown = status_kib("VmHWM:") - before;
  ::close(fd);
  std::printf("2,000 ranges: status %d in %.0f ms (%.2f of the plain whole file); peak RSS +%ld KiB\n", status,
              hostile_ms, hostile_ms / served_ms, grown);

  g_main_loop_quit(loop);
  serving.join();
  ::unlink(path.c_str());
  ::rmdir(folder);
  return 0;
}
