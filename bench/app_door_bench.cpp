// The door against the serve link, in one run, with the same serve worker
// behind both (a scripted stand-in that answers each request at once, so
// the figures differ only by what the door adds: accept, head read and
// checks, the request through the link, the response and the close).
//
// 1. Latency: the same search op, kRuns times each way, interleaved; the
//    median and mean of each and what the door adds per request. The client
//    reads the answer by its Content-Length and closes, as curl does (one
//    that waits for the door's close waits out the door's 50 ms drain).
// 2. Load: 200 clients at once (threads of this program, each one request,
//    bounded by a 20 s receive limit) against a worker that takes 5 ms per
//    request: how many got 200 and 503, none without an answer; the peak of
//    the door's connection threads; this process's threads and open file
//    descriptors before and after.
//
// Usage: app_door_bench
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/door/door.h"
#include "tests/support/raw_client.h"

namespace {

using namespace quenzo;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 400;
constexpr int kClients = 200;
constexpr const char* kToken = "bench-token-0123456789abcdef0123";

class Quiet : public EventSink {
 public:
  void emit(const std::string&, const std::string&) override {}
};

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Stats {
  double median, mean;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {v[v.size() / 2], sum / v.size()};
}

std::string write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

}  // namespace

int main() {
  char folder_template[] = "/tmp/quenzo-door-bench-XXXXXX";
  std::string folder = ::mkdtemp(folder_template);
  ::setenv("QUENZO_HOME", (folder + "/home").c_str(), 1);
  ::setenv("QUENZO_MODELS", (folder + "/models").c_str(), 1);
  ::symlink(FAKE_WORKER_PATH, (folder + "/quenzo-helper").c_str());
  write_file(folder + "/script-serve.1.txt", "serve\n");
  write_file(folder + "/script-serve.txt", "serve_delay 5\nserve\n");

  Quiet sink;
  NoDesktop desktop;
  AppOptions options;
  options.self_exe = folder + "/quenzo";
  int result = 0;
  {
    App app(sink, desktop, options);
    std::uint16_t port = testing::free_loopback_port();
    Door settings{true, port, kToken};
    auto door = start_door(app, settings);
    if (!door) {
      std::fprintf(stderr, "the door did not start\n");
      return 1;
    }
    std::string request = "GET /search?q=harbour+at+dusk&limit=10 HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
    nlohmann::json op = {{"op", "search"}, {"q", "harbour at dusk"}, {"limit", 10}};

    // Warm-up: the worker starts, both roads are taken once.
    (void)app.serve_link.request(op, std::chrono::seconds(10));
    (void)testing::raw_request(port, request);

    std::vector<double> link_ms, door_ms;
    int door_failures = 0;
    for (int i = 0; i < kRuns; ++i) {
      auto t = Clock::now();
      auto reply = app.serve_link.request(op, std::chrono::seconds(10));
      link_ms.push_back(ms_since(t));
      if (!reply) ++door_failures;
      t = Clock::now();
      auto r = testing::raw_request(port, request, false, 10000, true);
      door_ms.push_back(ms_since(t));
      if (r.status != "200 OK") ++door_failures;
    }
    Stats link = stats(link_ms), through = stats(door_ms);
    std::printf("latency over %d requests each (same search op, same worker)\n", kRuns);
    std::printf("  serve link: median %.3f ms, mean %.3f ms\n", link.median, link.mean);
    std::printf("  door:       median %.3f ms, mean %.3f ms\n", through.median, through.mean);
    std::printf("  the door adds %.3f ms per request (median; goal under 2 ms), ratio %.2f\n",
                through.median - link.median, through.median / link.median);
    if (door_failures) std::printf("  FAILED requests: %d\n", door_failures);
    if (through.median - link.median >= 2.0 || door_failures) result = 1;

    // The second serve worker answers every request after 5 ms.
    app.serve_link.stop_serve_child();
    (void)app.serve_link.request(op, std::chrono::seconds(10));
    std::size_t fds_before = entries("/proc/self/fd");
    std::size_t threads_before = entries("/proc/self/task");

    std::atomic<int> ok{0}, busy{0}, other{0};
    std::atomic<std::size_t> peak{0};
    std::atomic<bool> loading{true};
    std::thread sampler([&] {
      while (loading) {
        std::size_t n = door->connections();
        if (n > peak) peak = n;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    auto t = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&] {
        auto r = testing::raw_request(port, request, false, 20000, true);
        if (r.status == "200 OK") ++ok;
        else if (r.status == "503 Service Unavailable") ++busy;
        else ++other;
      });
    for (auto& c : clients) c.join();
    double load_ms = ms_since(t);
    loading = false;
    sampler.join();
    for (int i = 0; i < 400 && door->connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::size_t fds_after = entries("/proc/self/fd");
    std::size_t threads_after = entries("/proc/self/task");
    std::printf("load: %d clients at once, worker 5 ms per request, %.0f ms in all\n", kClients, load_ms);
    std::printf("  200: %d, 503: %d, other or none: %d\n", ok.load(), busy.load(), other.load());
    std::printf("  door connection threads at most %zu (cap %zu)\n", peak.load(), kDoorConnections);
    std::printf("  threads before %zu, after %zu; open descriptors before %zu, after %zu\n",
                threads_before, threads_after, fds_before, fds_after);
    if (other || peak > kDoorConnections || fds_after != fds_before || threads_after != threads_before)
      result = 1;
    door.reset();
  }
  std::string cleanup = "rm -rf '" + folder + "'";
  (void)std::system(cleanup.c_str());
  return result;
}
