// The request server end to end: a `search` request written to a running
// `quenzo-helper serve` and its reply read back, against hybrid_search
// called directly on the same index with the same query vector, in one run.
// The query text is sent once first, so the server answers it from its query
// cache and no embedding is timed. Also the time from starting `serve` to its
// ready line, on an empty index and on the large one (no vectors are loaded
// before ready).
//
// The index: 300,000 files, one random unit vector and one full-text row
// each, written with SQL in one transaction into a file in the system's
// temporary folder and reused while its layout is unchanged.
//
// Usage: serve_bench [database path]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/emit.h"
#include "bench/support/timing.h"
#include "bench/support/child_lines.h"
#include "bench/support/exit_on_error.h"
#include "bench/support/synthetic_index.h"
#include "core/store/meta.h"
#include "core/search/search.h"
#include "core/store/segments.h"
#include "core/store/store.h"
#include "core/text/text.h"
#include "helper/serve/dispatcher.h"
#include "helper/ops/ops.h"
#include "helper/search/search_reply.h"
#include "helper/state/request_engines.h"
#include "helper/state/worker_state.h"
#include "platform/process/process.h"
#include "tests/support/tiny_models.h"

namespace {

using namespace quenzo;
using quenzo::bench::ChildLines;
using quenzo::bench::check;
using quenzo::bench::must;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kRuns = 60;

using quenzo::bench::ms_since;

using quenzo::bench::median;

struct Env {
  std::string models, home, config;
};

ChildProcess start_server(const Env& env, const std::string& db) {
  ChildOptions options;
  options.input_pipe = true;
  options.env = {{"QUENZO_MODELS", env.models}, {"QUENZO_HOME", env.home}, {"GGML_NO_BACKTRACE", "1"}};
  return must(ChildProcess::start({QUENZO_HELPER_PATH, "serve", "--db", db, "--config", env.config},
                                  options),
              "start serve");
}

// Milliseconds from starting the server to its ready line.
double start_to_ready(const Env& env, const std::string& db) {
  const auto t = Clock::now();
  ChildProcess child = start_server(env, db);
  ChildLines lines(child);
  json ready = json::parse(lines.next());
  const double elapsed = ms_since(t);
  if (ready.value("event", "") != "ready") {
    std::fprintf(stderr, "first line: %s\n", ready.dump().c_str());
    std::exit(1);
  }
  child.close_input();
  must(child.wait(), "wait");
  return elapsed;
}

// Milliseconds of the program doing nothing but its usage line: the floor
// of any command's start (the process and its shared libraries).
double bare_start(const Env& env) {
  ChildOptions options;
  options.env = {{"QUENZO_MODELS", env.models}, {"QUENZO_HOME", env.home}};
  const auto t = Clock::now();
  ChildProcess child = must(ChildProcess::start({QUENZO_HELPER_PATH, "help"}, options), "start");
  ChildLines lines(child);
  (void)lines.next();
  const double elapsed = ms_since(t);
  must(child.wait(), "wait");
  return elapsed;
}

// A pause before each timed piece lets the other process's pool threads go
// back to sleep, so neither side pays for the other's idle workers.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Median start times: the bare program, serve on an empty index and on the
// large one, taken in turn so that a busy moment falls on all three alike.
struct Starts {
  double bare = 0, empty = 0, large = 0;
};

Starts measure_starts(const Env& env, const std::string& empty_db, const std::string& db) {
  std::vector<double> bare, empty, large;
  for (int i = 0; i < 9; ++i) {
    bare.push_back(bare_start(env));
    empty.push_back(start_to_ready(env, empty_db));
    large.push_back(start_to_ready(env, db));
  }
  return {median(bare), median(empty), median(large)};
}

// Per-round figures, in milliseconds.
struct Rounds {
  std::vector<double> direct, op, dispatch, trip, served, beyond, parse;
  std::size_t direct_hits = 0, served_hits = 0;
};

// One request through the server: the round trip, and the reply's own ms.
std::pair<double, json> through_server(ChildProcess& server, ChildLines& lines, json request, int id) {
  request["id"] = id;
  const auto t = Clock::now();
  check(server.write_input(json_line(request) + "\n"), "write");
  const std::string reply_line = lines.next();
  const double trip = ms_since(t);
  json reply = json::parse(reply_line);
  if (!reply.value("ok", false)) {
    std::fprintf(stderr, "reply: %s\n", reply_line.substr(0, 300).c_str());
    std::exit(1);
  }
  return {trip, std::move(reply)};
}

// Each round: hybrid_search directly, the op in this process with its reply
// as text, the dispatcher around it, and the request through the server.
// The first rounds warm up (the server embeds the query once and loads).
Rounds measure_rounds(WorkerState& state, ChildProcess& server, ChildLines& lines) {
  const std::vector<float> vector = must(query_vector(state, kServeQuery), "embed");
  const ParsedQuery query = parse_query(kServeQuery, 1.7e9);
  const json request = {{"op", "search"}, {"q", kServeQuery}, {"limit", 30}};
  const SearchOptions options = worker_search_options(request);
  Rounds r;
  for (int i = 0; i < kRuns + 3; ++i) {
    settle();
    auto t = Clock::now();
    auto hits = must(hybrid_search(*state.search, query, std::span<const float>(vector),
                                   std::nullopt, std::nullopt, options),
                     "search");
    const double direct = ms_since(t);
    r.direct_hits = hits.size();

    settle();
    t = Clock::now();
    std::string text = json_line(must(op_search(state, request), "op"));
    const double op = ms_since(t);

    settle();
    t = Clock::now();
    json routed = must(handle_request(state, request), "dispatch");
    text = json_line(routed);
    const double dispatch = ms_since(t) - routed["ms"].get<double>();

    settle();
    auto [trip, reply] = through_server(server, lines, request, i + 1);
    t = Clock::now();
    json reparsed = json::parse(json_line(reply));
    const double parse = ms_since(t);
    r.served_hits = reparsed["result"]["hits"].size();
    if (i < 3) continue;
    const double served = reply["result"]["ms"].get<double>();
    r.direct.push_back(direct);
    r.op.push_back(op);
    r.dispatch.push_back(dispatch);
    r.trip.push_back(trip);
    r.served.push_back(served);
    r.beyond.push_back(trip - served);
    r.parse.push_back(parse);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string db =
      argc > 1 ? argv[1] : serve_index_path();
  const fs::path scratch =
      fs::temp_directory_path() / ("quenzo-serve-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "home");
  Env env{(scratch / "models").string(), (scratch / "home").string(),
          (scratch / "config.json").string()};
  check(quenzo::testing::make_tiny_models(env.models).ok() ? Status{} : Error("tiny models"),
        "models");
  {
    std::FILE* f = std::fopen(env.config.c_str(), "w");
    std::fputs("{}", f);
    std::fclose(f);
  }
  ::setenv("QUENZO_MODELS", env.models.c_str(), 1);
  ::setenv("QUENZO_HOME", env.home.c_str(), 1);
  check(ensure_synthetic_index(db, kServeIndex), "index");
  const std::string empty_db = (scratch / "empty.db").string();
  { Store made = must(open_store(empty_db), "open empty"); }

  const Starts starts = measure_starts(env, empty_db, db);

  WorkerState state = must(open_worker_store(db, Config{}), "open state");
  check(state.search->load_vector_index(), "load vectors");
  ChildProcess server = start_server(env, db);
  ChildLines lines(server);
  (void)lines.next();  // ready
  const Rounds r = measure_rounds(state, server, lines);
  // The server alone, this process idle between requests.
  std::vector<double> alone, alone_beyond;
  const json request = {{"op", "search"}, {"q", kServeQuery}, {"limit", 30}};
  for (int i = 0; i < kRuns; ++i) {
    settle();
    auto [trip, reply] = through_server(server, lines, request, 1000 + i);
    alone.push_back(trip);
    alone_beyond.push_back(trip - reply["result"]["ms"].get<double>());
  }
  server.close_input();
  must(server.wait(), "wait");

  const double d = median(r.direct);
  std::printf("serve_bench: %lld files, %zu vector rows, %zu hits direct, %zu through the server\n",
              static_cast<long long>(kServeIndex.files), state.search->vectors().rows(), r.direct_hits,
              r.served_hits);
  std::printf("  hybrid_search direct (median of %d)          %8.3f ms\n", kRuns, d);
  std::printf("  search op in this process, reply as text      %8.3f ms  (%.3f x direct)\n",
              median(r.op), median(r.op) / d);
  std::printf("  dispatch around the op, in this process       %8.3f ms\n", median(r.dispatch));
  std::printf("  request through serve, round trip             %8.3f ms  (%.3f x direct)\n",
              median(r.trip), median(r.trip) / d);
  std::printf("  the same with this process idle between       %8.3f ms  (%.3f x direct)\n",
              median(alone), median(alone) / d);
  std::printf("  the op's own ms inside the server             %8.3f ms\n", median(r.served));
  std::printf("  round trip beyond the op (line in, line out)  %8.3f ms  (goal < 2 ms)\n",
              median(r.beyond));
  std::printf("  the same with this process idle between       %8.3f ms\n", median(alone_beyond));
  std::printf("  reading a reply line here (not counted above) %8.3f ms\n", median(r.parse));
  std::printf("  serve start to ready, empty index             %8.3f ms  (goal < 100 ms)\n",
              starts.empty);
  std::printf("  the program's bare start (usage line)         %8.3f ms  (serve adds %.3f ms)\n",
              starts.bare, starts.empty - starts.bare);
  std::printf("  serve start to ready, %lld files           %8.3f ms  (%.2f x empty)\n",
              static_cast<long long>(kServeIndex.files), starts.large, starts.large / starts.empty);
  fs::remove_all(scratch);
  return 0;
}
