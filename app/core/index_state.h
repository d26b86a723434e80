// IndexState: what indexing is doing, kept once in App behind the status
// lock. Writers change single fields under that lock; readers take a copy
// (a plain copy of the record: texts are copied, never shared) and work on
// it outside the lock. index_state_json gives the twelve keys in field order;
// index_state_text writes them compact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quenzo {

// How far the reading of the file in hand has got: `done` of `total` units
// of its kind (PDF pages, document passages, media seconds).
struct FileStep {
  std::string kind;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const FileStep&) const = default;
};

struct IndexState {
  bool running = false;
  bool paused = false;
  std::string phase = "idle";  // idle, crawling, loading, reading, deepening
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> current;
  std::uint64_t failed = 0;
  std::optional<std::string> waiting_for;  // "model", "paused" or "battery"
  std::optional<std::string> error;
  std::optional<double> finished_at;       // Unix seconds
  std::uint64_t last_indexed = 0;
  std::optional<FileStep> step;            // a long file's reading, while it goes on
  bool operator==(const IndexState&) const = default;
};

// The JSON form: keys in field order; empty optionals and a non-finite
// finished_at as null.
nlohmann::ordered_json index_state_json(const IndexState& state);
std::string index_state_text(const IndexState& state);  // compact

}  // namespace quenzo
