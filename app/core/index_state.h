// IndexState: what indexing is doing, kept once in App behind the status
// lock. Writers change single fields under that lock; readers take a copy
// (a plain copy of the record: texts are copied, never shared) and work on
// it outside the lock. index_state_json gives the twelve keys in field order;
// index_state_text writes them compact. The phase and the waiting reason
// are enumerations here and texts only in that JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// What indexing is doing.
enum class IndexPhase { idle, crawling, loading, reading, deepening };
// Why indexing waits instead of running, the first that holds in this order.
enum class IndexWait { model, paused, battery };

// The texts the page reads: "idle", "crawling", "loading", "reading",
// "deepening"; "model", "paused", "battery".
std::string_view phase_text(IndexPhase phase);
std::string_view wait_text(IndexWait wait);

struct IndexState {
  bool running = false;
  bool paused = false;
  IndexPhase phase = IndexPhase::idle;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> current;
  std::uint64_t failed = 0;
  std::optional<IndexWait> waiting_for;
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
