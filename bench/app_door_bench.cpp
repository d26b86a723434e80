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
//    request: how many got 200 (goal: all) and 503, none without an answer;
//    the peak of the connections the door held and of this process's
//    threads beyond the clients' own; threads and open file descriptors
//    before and after.
// 3. Trickling: 64 clients trickle a head a byte every 250 ms and connect
//    again as soon as the door closes them, while 80 good requests start
//    one every 100 ms: the share answered 200 within 6 s (goal: 95 %).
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

#include "bench/support/timing.h"
#include "app/core/app.h"
#include "app/door/door.h"
#include "tests/app/door/door_clients.h"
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

using quenzo::bench::ms_since;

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
    std::atomic<std::size_t> peak{0}, peak_threads{0};
    std::atomic<bool> loading{true};
    std::atomic<int> clients_running{0};
    std::thread sampler([&] {
      while (loading) {
        std::size_t n = door->connections();
        if (n > peak) peak = n;
        // The door's threads: all but this program's own (main, sampler,
        // the clients still running).
        std::size_t threads = entries("/proc/self/task");
        std::size_t own = threads_before + 1 + static_cast<std::size_t>(clients_running.load());
        if (threads > own && threads - own > peak_threads) peak_threads = threads - own;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    auto t = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&] {
        ++clients_running;
        auto r = testing::raw_request(port, request, false, 20000, true);
        --clients_running;
        if (r.status == "200 OK") ++ok;
        else if (r.status == "503 Service Unavailable") ++busy;
        else ++other;
      });
    for (auto& c : clients) c.join();
    double load_ms = ms_since(t);
    loading = false;
    sampler.join();
    // Idle threads of the door end a moment after the load.
    for (int i = 0; i < 1000 && (door->connections() > 0 || entries("/proc/self/task") > threads_before); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::size_t fds_after = entries("/proc/self/fd");
    std::size_t threads_after = entries("/proc/self/task");
    std::printf("load: %d clients at once, worker 5 ms per request, %.0f ms in all\n", kClients, load_ms);
    std::printf("  200: %d (goal: all), 503: %d, other or none: %d\n", ok.load(), busy.load(), other.load());
    std::printf("  connections held at most %zu (cap %zu); door threads at most %zu\n", peak.load(),
                kDoorConnections, peak_threads.load());
    std::printf("  threads before %zu, after %zu; open descriptors before %zu, after %zu\n",
                threads_before, threads_after, fds_before, fds_after);
    if (other || ok != kClients || peak > kDoorConnections || fds_after != fds_before ||
        threads_after != threads_before)
      result = 1;

    {
      std::string status = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
      testing::TricklingClients trickling(port, 64);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      auto good = testing::timed_requests(port, status, 80, std::chrono::milliseconds(100), std::chrono::seconds(6));
      double share = 100.0 * good.answered_in_time / good.sent;
      std::printf("trickling: 64 clients trickling heads and reconnecting, %zu connections of theirs in all\n",
                  trickling.connections());
      std::printf("  good requests answered 200 within 6 s: %d of %d (%.1f %%; goal 95 %%); other answers %d, "
                  "none %d\n", good.answered_in_time, good.sent, share, good.other_answers, good.unanswered);
      if (share < 95.0) result = 1;
    }
    door.reset();
  }
  std::string cleanup = "rm -rf '" + folder + "'";
  (void)std::system(cleanup.c_str());
  return result;
}
