// Searches as a user meets them on a collection of ordinary size: the
// one-query command (`quenzo-helper search WORDS`, a process started for one
// search) against the program's bare start in the same run, and the request
// server's tail over distinct queries (each embedded afresh), as the 95th
// percentile against the median in several runs.
//
// The collection: text files of generated sentences, indexed once by the
// real `quenzo-helper index` with the tiny test models (its making is not
// what is measured).
//
// Usage: query_bench [files (default 800)] [serve runs (default 5)] [queries per run (default 1000)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/timing.h"
#include "bench/support/child_lines.h"
#include "bench/support/exit_on_error.h"
#include "bench/support/text_collection.h"
#include "platform/process/process.h"
#include "tests/support/tiny_models.h"

namespace {

using namespace quenzo;
using quenzo::bench::ChildLines;
using quenzo::bench::check;
using quenzo::bench::must;
using quenzo::bench::TextCollection;
using quenzo::bench::index_text_collection;
using quenzo::bench::run_to_end;
using quenzo::bench::write_text_collection;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kOneQueryRuns = 40;

using quenzo::bench::ms_since;

// The system's one-minute load average, printed beside each figure: the
// figures of a busy machine are worth only their ratios.
double load_average() {
  double load = -1.0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()));
  return values[i];
}

// Runs the worker to its end; its output.
std::string run(const TextCollection& c, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUENZO_HELPER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_to_end(argv, c.env());
}

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = quenzo::bench::numbered_words(
      {"harbour", "invoice", "garden", "river", "ledger", "summer", "engine", "letter", "market", "window",
       "forest", "station", "meeting", "holiday", "report", "budget", "kitchen", "bridge", "concert", "lesson"},
      40);
  return w;
}

void make_collection(const TextCollection& c, int files) {
  write_text_collection(c, words(), files, 30, 11);
  const auto t = Clock::now();
  index_text_collection(QUENZO_HELPER_PATH, c);
  std::printf("collection: %d text files indexed in %.1f s\n", files, ms_since(t) / 1000.0);
}

// Milliseconds of whole runs of the worker with these arguments.
std::vector<double> timed_runs(const TextCollection& env, int count,
                               const std::function<std::vector<std::string>(int)>& args) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto t = Clock::now();
    run(env, args(i));
    ms.push_back(ms_since(t));
  }
  return ms;
}

void one_query_processes(const TextCollection& env) {
  // Alternated so a drift of the machine falls on both.
  const double load_before = load_average();
  std::vector<double> bare, search;
  for (int round = 0; round < kOneQueryRuns; ++round) {
    auto b = timed_runs(env, 1, [](int) { return std::vector<std::string>{"usage"}; });
    auto s = timed_runs(env, 1, [&](int) {
      return std::vector<std::string>{"search", words()[(round * 37) % words().size()], "--db",
                                      env.db.string(), "--config", env.config.string()};
    });
    bare.push_back(b[0]);
    search.push_back(s[0]);
  }
  const double b50 = quantile(bare, 0.5), s50 = quantile(search, 0.5);
  std::printf("one-query search: median %.1f ms, p95 %.1f ms (goal: median <= 45 ms)\n", s50,
              quantile(search, 0.95));
  std::printf("bare start:       median %.1f ms, p95 %.1f ms; search less bare start %.1f ms "
              "(%.2f x bare start); load %.1f to %.1f\n",
              b50, quantile(bare, 0.95), s50 - b50, (s50 - b50) / b50, load_before, load_average());
  // The goal was set on a machine whose bare start takes 28 ms; where loading
  // the program's libraries costs more (a machine that faults pages in
  // slowly), the same goal is the same share of the bare start.
  std::printf("one-query search / bare start = %.2f (goal: at most 45 / 28 = %.2f)\n", s50 / b50,
              45.0 / 28.0);
}

void serve_tail(const TextCollection& env, int runs, int queries) {
  int within = 0;
  for (int r = 0; r < runs; ++r) {
    ChildOptions options;
    options.input_pipe = true;
    options.env = env.env();
    ChildProcess server = must(
        ChildProcess::start({QUENZO_HELPER_PATH, "serve", "--db", env.db.string(), "--config",
                             env.config.string()},
                            options),
        "start serve");
    ChildLines lines(server);
    lines.next();  // ready
    std::vector<double> ms, embed_ms;
    for (int q = 0; q < queries + 1; ++q) {
      // Two words, never the same pair within a run, so every query is embedded.
      const std::string text = words()[q % words().size()] + " " +
                               words()[(q / words().size() + 7 * r + 1) % words().size()] +
                               " n" + std::to_string(q);
      const json request = {{"id", q}, {"op", "search"}, {"q", text}, {"limit", 30}};
      const auto t = Clock::now();
      check(server.write_input(request.dump() + "\n"), "write");
      json reply = json::parse(lines.next());
      const double took = ms_since(t);
      if (!reply.value("ok", false)) {
        std::fprintf(stderr, "search failed: %s\n", reply.dump().c_str());
        std::exit(1);
      }
      if (q == 0) continue;  // the engine loads on the first
      ms.push_back(took);
      embed_ms.push_back(reply["result"].value("embed_ms", 0.0));
    }
    server.close_input();
    (void)server.wait();
    const double m = quantile(ms, 0.5), p95 = quantile(ms, 0.95);
    const bool ok = p95 <= 2.5 * m;
    within += ok ? 1 : 0;
    std::printf("serve run %d: %d distinct queries, median %.2f ms, p95 %.2f ms, p99 %.2f ms, "
                "p95/median %.2f (goal <= 2.5); embedding median %.2f ms, p95 %.2f ms; load %.1f\n",
                r + 1, queries, m, p95, quantile(ms, 0.99), p95 / m, quantile(embed_ms, 0.5),
                quantile(embed_ms, 0.95), load_average());
  }
  std::printf("serve tail: %d of %d runs within p95 <= 2.5 x median\n", within, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 800;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int queries = argc > 3 ? std::atoi(argv[3]) : 1000;
  const TextCollection env(fs::temp_directory_path() / ("quenzo-query-bench-" + std::to_string(::getpid())));
  make_collection(env, files);
  one_query_processes(env);
  serve_tail(env, runs, queries);
  fs::remove_all(env.root);
  return 0;
}
