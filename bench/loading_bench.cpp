// What a worker process loads for the work it does, measured in one run on
// one index:
// - the shared libraries the dynamic loader brings in for the usage line,
//   `status`, `estimate` and `search` (its own account, LD_DEBUG=files, which
//   counts what is opened later too);
// - `quenzo-helper search WORD` against the sqlite3 shell opening the same
//   index and running one full-text query, interleaved, as a ratio of medians
//   (and the other build's, `--against PATH`, interleaved with them);
// - the shared libraries a request server has mapped after its first search
//   (/proc/PID/maps);
// - a request server's start to its first search answered on the 300,000-file
//   synthetic index, against another build of the worker (`--against PATH`)
//   interleaved in the same run when one is given.
//
// The small index: text files of generated sentences indexed by the real
// `quenzo-helper index` with the tiny test models.
//
// Usage: loading_bench [text files (default 200)] [--against other-quenzo-helper]
//                      [--helper quenzo-helper to measure instead of this build's]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/child_lines.h"
#include "bench/support/exit_on_error.h"
#include "bench/support/synthetic_index.h"
#include "bench/support/text_collection.h"
#include "bench/support/timing.h"
#include "platform/process/process.h"
#include "tests/support/tiny_models.h"

namespace {

using namespace quenzo;
using quenzo::bench::ChildLines;
using quenzo::bench::check;
using quenzo::bench::median;
using quenzo::bench::ms_since;
using quenzo::bench::must;
using quenzo::bench::TextCollection;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kRounds = 40;
constexpr int kServeStarts = 15;

// Libraries no command of these may load: the readers', the face runtime's
// and what they bring.
constexpr const char* kForeign[] = {"opencv", "onnx", "protobuf", "poppler", "nss", "heif",
                                    "exiv2", "tiff", "webp", "gif", "libzip", "tesseract",
                                    "lept", "jpeg", "png", "lapack", "blas", "gfortran",
                                    "libquenzo-readers", "libquenzo-faces"};

std::string run(const std::vector<std::string>& argv,
                std::vector<std::pair<std::string, std::string>> env) {
  return quenzo::bench::run_to_end(argv, std::move(env));
}

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = quenzo::bench::numbered_words(
      {"harbour", "invoice", "garden", "river", "ledger", "summer", "engine", "letter", "market", "window"}, 30);
  return w;
}

void make_collection(const std::string& helper, const TextCollection& env, int files) {
  quenzo::bench::write_text_collection(env, words(), files, 20, 5);
  quenzo::bench::index_text_collection(helper, env);
}

// The libraries the dynamic loader brought into the process, by file name.
std::set<std::string> loaded_libraries(const std::string& helper, const TextCollection& env,
                                       const std::vector<std::string>& args) {
  // The loader writes its account to this prefix followed by ".PID".
  const fs::path account = env.root / "loader";
  auto e = env.env();
  e.emplace_back("LD_DEBUG", "files");
  e.emplace_back("LD_DEBUG_OUTPUT", account.string());
  std::vector<std::string> argv = {helper};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)run(argv, e);
  std::string text;
  for (const auto& entry : fs::directory_iterator(env.root)) {
    if (!entry.path().filename().string().starts_with("loader.")) continue;
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
    fs::remove(entry.path());
  }
  std::set<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("file=");
    if (at == std::string::npos || line.find("generating link map") == std::string::npos) continue;
    std::string name = line.substr(at + 5);
    name = name.substr(0, name.find_first_of(" \t["));
    names.insert(fs::path(name).filename().string());
  }
  return names;
}

std::string foreign_among(const std::set<std::string>& names) {
  std::string found;
  for (const auto& n : names)
    for (const char* f : kForeign)
      if (n.find(f) != std::string::npos) {
        found += (found.empty() ? "" : " ") + n;
        break;
      }
  return found.empty() ? "none" : found;
}

// The shared objects a running process has mapped, by path.
std::set<std::string> mapped_libraries(int pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) names.insert(path);
  }
  return names;
}

// The other build's models folder: a copy, since each build remembers its
// own CPU back-end variant there (by its folder), and one folder for both
// would have every start of either choose the variant again.
fs::path other_models(const TextCollection& env) { return env.root / "models-other"; }

// The environment a program runs with: the other build's (`--against`) with
// its own models folder.
std::vector<std::pair<std::string, std::string>> env_of(const std::string& program,
                                                        const std::string& against,
                                                        const TextCollection& env) {
  auto e = env.env();
  if (!against.empty() && program == against)
    for (auto& [name, value] : e)
      if (name == "QUENZO_MODELS") value = other_models(env).string();
  return e;
}

ChildProcess start_server(const std::string& helper, const TextCollection& env, const std::string& db,
                          const std::string& against = "") {
  ChildOptions options;
  options.input_pipe = true;
  options.env = env_of(helper, against, env);
  return must(ChildProcess::start({helper, "serve", "--db", db, "--config", env.config.string()},
                                  options),
              "start serve");
}

json send_op(ChildProcess& server, ChildLines& lines, const json& request) {
  check(server.write_input(request.dump() + "\n"), "write");
  json reply = json::parse(lines.next());
  if (!reply.value("ok", false)) {
    std::fprintf(stderr, "the request failed: %s\n", reply.dump().c_str());
    std::exit(1);
  }
  return reply;
}

void counts(const std::string& helper, const TextCollection& env) {
  const std::string db = env.db.string(), config = env.config.string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::size_t goal;  // 0: none
  };
  const Case cases[] = {
      {"usage line", {}, 25},
      {"status", {"status", "--db", db}, 0},
      {"estimate", {"estimate", "--config", config}, 0},
      {"search", {"search", words()[3], "--db", db, "--config", config}, 0},
  };
  for (const Case& c : cases) {
    const auto names = loaded_libraries(helper, env, c.args);
    std::printf("%-10s loads %2zu shared libraries%s; of the readers' and faces': %s\n", c.what,
                names.size(),
                c.goal ? (" (goal: at most " + std::to_string(c.goal) + ")").c_str() : "",
                foreign_among(names).c_str());
  }
  ChildProcess server = start_server(helper, env, db);
  ChildLines lines(server);
  (void)lines.next();  // ready
  (void)send_op(server, lines, {{"id", 1}, {"op", "search"}, {"q", words()[5]}, {"limit", 30}});
  const auto mapped = mapped_libraries(server.pid());
  std::set<std::string> names;
  for (const auto& p : mapped) names.insert(fs::path(p).filename().string());
  std::printf("serve      maps  %2zu shared libraries after its first search (goal: at most 30); "
              "of the readers' and faces': %s\n",
              mapped.size(), foreign_among(names).c_str());
  server.close_input();
  (void)server.wait();
}

void one_query(const std::string& helper, const std::string& against, const TextCollection& env) {
  std::vector<double> worker, shell, other;
  auto search = [&](const std::string& program, const std::string& word) {
    const auto t = Clock::now();
    run({program, "search", word, "--db", env.db.string(), "--config", env.config.string()},
        env_of(program, against, env));
    return ms_since(t);
  };
  for (int round = 0; round < kRounds; ++round) {
    const std::string word = words()[(round * 37) % words().size()];
    // The two workers take turns at going first: the first of a round is
    // measured slower.
    const bool other_first = !against.empty() && round % 2 == 1;
    if (other_first) other.push_back(search(against, word));
    worker.push_back(search(helper, word));
    auto t = Clock::now();
    run({"sqlite3", env.db.string(),
         "SELECT rowid FROM fts WHERE fts MATCH '" + word + "' ORDER BY bm25(fts) LIMIT 10;"},
        env.env());
    shell.push_back(ms_since(t));
    if (!against.empty() && !other_first) other.push_back(search(against, word));
  }
  const double w = median(worker), s = median(shell);
  std::printf("one-query search: worker median %.1f ms, sqlite3 shell median %.1f ms: %.2f x "
              "(goal: at most 2.5)\n",
              w, s, w / s);
  if (!other.empty())
    std::printf("one-query search: %s median %.1f ms: %.2f x the shell; this worker %.3f x it\n",
                against.c_str(), median(other), median(other) / s, w / median(other));
}

// Start to the first search answered, one server at a time.
double first_search_ms(const std::string& helper, const std::string& against, const TextCollection& env,
                       const std::string& db, int i) {
  const auto t = Clock::now();
  ChildProcess server = start_server(helper, env, db, against);
  ChildLines lines(server);
  (void)lines.next();  // ready
  (void)send_op(server, lines,
            {{"id", 1}, {"op", "search"}, {"q", "w" + std::to_string(17 + i) + " w4021"}, {"limit", 30}});
  const double ms = ms_since(t);
  server.close_input();
  (void)server.wait();
  return ms;
}

void large_first_search(const std::string& helper, const std::string& against, const TextCollection& env) {
  // The serve benchmark's index, so the file is shared.
  const std::string db = serve_index_path();
  check(ensure_synthetic_index(db, kServeIndex), "large index");
  (void)first_search_ms(helper, against, env, db, 0);  // the file into the page cache
  if (!against.empty()) (void)first_search_ms(against, against, env, db, 0);  // its variant chosen
  std::vector<double> mine, theirs;
  // The two take turns at going first: the first of a pair is measured
  // slower (by some 6% on a busy machine).
  for (int i = 0; i < kServeStarts; ++i) {
    const bool theirs_first = !against.empty() && i % 2 == 1;
    if (theirs_first) theirs.push_back(first_search_ms(against, against, env, db, i));
    mine.push_back(first_search_ms(helper, against, env, db, i));
    if (!against.empty() && !theirs_first) theirs.push_back(first_search_ms(against, against, env, db, i));
  }
  std::printf("serve start to first search answered, %lld files: median %.1f ms",
              static_cast<long long>(kServeIndex.files), median(mine));
  if (!theirs.empty())
    std::printf("; %s: median %.1f ms: %.3f x (goal: at most 1.0)", against.c_str(), median(theirs),
                median(mine) / median(theirs));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int files = 200;
  std::string against, helper = QUENZO_HELPER_PATH;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
      against = argv[++i];
    } else if (std::strcmp(argv[i], "--helper") == 0 && i + 1 < argc) {
      helper = argv[++i];
    } else {
      files = std::atoi(argv[i]);
    }
  }
  const TextCollection env(fs::temp_directory_path() / ("quenzo-loading-bench-" + std::to_string(::getpid())));
  make_collection(helper, env, files);
  if (!against.empty()) fs::copy(env.models, other_models(env), fs::copy_options::recursive);
  std::printf("loading_bench: %d text files; %s\n", files, helper.c_str());
  counts(helper, env);
  one_query(helper, against, env);
  large_first_search(helper, against, env);
  fs::remove_all(env.root);
  return 0;
}
