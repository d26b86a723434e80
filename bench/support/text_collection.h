// The text benchmarks' collection: a folder of notes made of generated
// sentences, with its data home, models folder, index and settings file
// under one root, indexed by the real `quenzo-helper index` on the tiny
// test models; and runs of the worker over it. A failed step ends the
// benchmark (exit_on_error.h). Header-only; one thread at a time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/exit_on_error.h"
#include "platform/process/process.h"
#include "tests/support/tiny_models.h"

namespace quenzo::bench {

struct TextCollection {
  std::filesystem::path root, models, home, db, config;

  // Everything under root, which the caller removes at its end.
  explicit TextCollection(std::filesystem::path at)
      : root(at), models(at / "models"), home(at / "home"), db(at / "index.db"), config(at / "config.json") {}

  // The environment a worker runs in over the collection.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"QUENZO_MODELS", models.string()}, {"QUENZO_HOME", home.string()}, {"GGML_NO_BACKTRACE", "1"}};
  }
};

// The words the notes are made of: each stem followed by 0 to per_stem - 1.
inline std::vector<std::string> numbered_words(const std::vector<const char*>& stems, int per_stem) {
  std::vector<std::string> out;
  for (const char* s : stems)
    for (int i = 0; i < per_stem; ++i) out.push_back(std::string(s) + std::to_string(i));
  return out;
}

// Runs argv to its end with env; its output. Ends the benchmark when the
// program fails, with what it wrote.
inline std::string run_to_end(const std::vector<std::string>& argv,
                              std::vector<std::pair<std::string, std::string>> env) {
  ChildOptions options;
  options.env = std::move(env);
  ChildProcess child = must(ChildProcess::start(argv, options), "start the worker");
  std::string out = must(child.read_all(), "read the worker");
  ExitStatus status = must(child.wait(), "wait for the worker");
  if (!status.exited || status.code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv.size() > 1 ? argv[1].c_str() : argv[0].c_str(), out.c_str());
    std::exit(1);
  }
  return out;
}

// Writes the tiny models and `files` notes of `sentences` sentences of 12
// words each, drawn from words by a generator seeded with seed, and the
// settings naming their folder.
inline void write_text_collection(const TextCollection& c, const std::vector<std::string>& words, int files,
                                  int sentences, unsigned seed) {
  std::filesystem::create_directories(c.root / "files");
  std::filesystem::create_directories(c.home);
  must(testing::make_tiny_models(c.models), "write the tiny models");
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int f = 0; f < files; ++f) {
    std::ofstream out(c.root / "files" / ("note" + std::to_string(f) + ".txt"));
    for (int sentence = 0; sentence < sentences; ++sentence) {
      for (int w = 0; w < 12; ++w) out << words[pick(rng)] << ' ';
      out << ".\n";
    }
  }
  std::ofstream(c.config) << nlohmann::json({{"roots", {{{"path", (c.root / "files").string()},
                                                         {"exclude", nlohmann::json::array()}}}}})
                                 .dump();
}

// Indexes the collection with that worker program, to the run's end.
inline void index_text_collection(const std::string& helper, const TextCollection& c) {
  run_to_end({helper, "index", "--config", c.config.string(), "--db", c.db.string(), "--detached"}, c.env());
}

}  // namespace quenzo::bench
