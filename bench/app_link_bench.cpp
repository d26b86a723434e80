// The application's serve link (request build, write, reader thread, waiter
// hand-off, reply parse) against the same search request written by this
// program straight to a `quenzo-helper serve` of its own and its reply line
// parsed, over one synthetic 300,000-file index, in one run. Both servers
// answer the query from their query cache after a warm-up, so the figures
// differ by what the link adds. Then 100 requests in flight at once through
// the link, each checked to come back to its own waiter.
//
// The index: 300,000 files with one random unit vector and one full-text row
// each, written once into the system's temporary folder and reused.
//
// Usage: app_link_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/link/serve_link.h"
#include "bench/support/timing.h"
#include "bench/support/child_lines.h"
#include "bench/support/exit_on_error.h"
#include "bench/support/synthetic_index.h"
#include "app/link/spawner.h"
#include "core/store/meta.h"
#include "core/search/scan.h"
#include "core/store/segments.h"
#include "core/store/store.h"
#include "core/text/text.h"
#include "platform/process/process.h"
#include "tests/support/tiny_models.h"

namespace {

using namespace quenzo;
using quenzo::bench::check;
using quenzo::bench::must;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kRuns = 60;
constexpr int kInFlight = 100;

using quenzo::bench::ms_since;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_link_bench: %s\n", what.c_str());
  std::exit(1);
}

using quenzo::bench::median;

// The baseline: this program's own serve worker, one line written, one read.
class DirectServer {
 public:
  DirectServer() {
    ChildOptions o;
    o.input_pipe = true;
    child_ = must(ChildProcess::start({QUENZO_HELPER_PATH, "serve"}, o), "start serve");
    (void)lines_.next();  // ready
  }
  ~DirectServer() {
    child_.close_input();
    (void)child_.wait();
  }
  json send_op(json request) {
    request["id"] = ++id_;
    check(child_.write_input(request.dump() + "\n"), "write");
    return json::parse(lines_.next());
  }

 private:
  ChildProcess child_;
  quenzo::bench::ChildLines lines_{child_};
  std::uint64_t id_ = 0;
};

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / "quenzo-app-link-bench";
  const fs::path home = base / "home";
  const fs::path models = base / ("models-" + std::to_string(::getpid()));
  fs::create_directories(home);
  check(quenzo::testing::make_tiny_models(models).ok() ? Status{} : Error("tiny models"), "models");
  ::setenv("QUENZO_HOME", home.c_str(), 1);
  ::setenv("QUENZO_MODELS", models.c_str(), 1);
  ::setenv("QUENZO_THREADS", "1", 1);
  ::setenv("GGML_NO_BACKTRACE", "1", 1);
  const std::string db = (home / "index.db").string();
  // The serve benchmark's index and query, in a file of its own.
  const SyntheticIndex index{kServeIndex.files, kServeIndex.vocabulary,
                             "app link files=300000 one vector each v1"};
  check(ensure_synthetic_index(db, index), "index");

  const std::string helper = QUENZO_HELPER_PATH;
  Spawner spawner;
  ServeLink link(spawner, helper.substr(0, helper.rfind('/')) + "/quenzo");
  DirectServer direct;
  const json request = {{"op", "search"}, {"q", kServeQuery}, {"limit", 30}};
  // Each trip less the search's own time inside its server ("ms" of the
  // reply): what carrying the request and the reply costs on each road.
  std::vector<double> through_link, straight, link_beyond, direct_beyond;
  std::size_t link_hits = 0, direct_hits = 0;
  for (int i = 0; i < kRuns + 3; ++i) {
    json a, b;
    double l = 0, d = 0;
    // Alternate which road goes first, so neither gets the warmer caches.
    for (int road = 0; road < 2; ++road) {
      settle();
      auto t = Clock::now();
      if ((road == 0) == (i % 2 == 0)) {
        a = must(link.request(request, std::chrono::seconds(180)), "link search");
        l = ms_since(t);
      } else {
        b = direct.send_op(request);
        d = ms_since(t);
      }
    }
    if (!b.value("ok", false)) fail("direct reply: " + b.dump().substr(0, 200));
    link_hits = a["hits"].size();
    direct_hits = b["result"]["hits"].size();
    if (i < 3) continue;  // warm-up: the engine, the vectors, the query cache
    through_link.push_back(l);
    straight.push_back(d);
    link_beyond.push_back(l - a["ms"].get<double>());
    direct_beyond.push_back(d - b["result"]["ms"].get<double>());
  }

  // 100 requests at once, each asking for its own number of hits.
  std::vector<std::future<std::size_t>> answers;
  auto t = Clock::now();
  for (int i = 0; i < kInFlight; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      json r = must(link.request({{"op", "search"}, {"q", kServeQuery}, {"limit", i + 1}},
                                 std::chrono::seconds(180)),
                    "in flight");
      return r["hits"].size();
    }));
  int own = 0;
  for (int i = 0; i < kInFlight; ++i) own += answers[i].get() == static_cast<std::size_t>(i + 1);
  const double burst = ms_since(t);

  const double l = median(through_link), d = median(straight);
  std::printf("app_link_bench: %lld files, %zu hits through the link, %zu direct\n",
              static_cast<long long>(index.files), link_hits, direct_hits);
  std::printf("  search written to serve directly (median of %d)  %8.3f ms\n", kRuns, d);
  std::printf("  the same through the serve link                 %8.3f ms  (%.3f x direct)\n", l,
              l / d);
  const double lb = median(link_beyond), dbd = median(direct_beyond);
  std::printf("  carrying one search, direct (trip less its ms)  %8.3f ms\n", dbd);
  std::printf("  carrying one search, through the link           %8.3f ms\n", lb);
  std::printf("  the link adds                                   %8.3f ms  (goal < 1 ms)\n", lb - dbd);
  std::printf("  %d requests in flight at once: %d/%d came back to their own waiter, %.1f ms in all\n\n",
              kInFlight, own, kInFlight, burst);
  fs::remove_all(models);
  return own == kInFlight ? 0 : 1;
}
