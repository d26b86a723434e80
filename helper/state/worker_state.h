// WorkerState: what the request server keeps for its whole life: the search
// context over its store connection, the settings it runs with, the two
// engine slots with the query-vector cache, and the data version the vector
// snapshot was last checked against. Owned by the server's main thread and
// used by one op at a time; nothing here locks.
//
// open_worker_store opens the store, checks the vector source, brings the
// collections and faces schema up to date and builds the context without
// vectors; refresh_if_changed reloads the snapshots when another connection
// committed since the last check. Both return the store's errors unchanged.
//
// A connection made while the database file could not be written stays read
// only for its whole life, though the file may be writable a moment later;
// so does one whose write-ahead files could not be written (a read-only
// mount). reopen_store closes the connection and opens a new one (and search
// context, reloading the vectors when they were loaded), keeping the
// engines. It closes first because SQLite shares one shared-memory mapping
// among a process's connections to a file: a new connection opened beside a
// read-only one would stay read-only too. On failure the state is left
// without a search context, and reopen_store is the way back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/settings/config.h"
#include "core/search/context.h"
#include "core/search/hybrid.h"
#include "embed/embedder.h"

namespace quenzo {

using SteadyTime = std::chrono::steady_clock::time_point;

// The engine with encoders and when a request last used it.
struct FullEngine {
  Embedder engine;
  SteadyTime last_used;
};

struct WorkerState {
  std::unique_ptr<SearchContext> search;
  Config config;
  std::optional<FullEngine> full_engine;
  std::optional<Embedder> text_engine;
  // Query text exactly as given to query_vector, to its unit vector.
  std::unordered_map<std::string, std::vector<float>> query_cache;
  std::optional<std::int64_t> last_data_version;
  // The full-text side of the next search, run while its query vector was
  // being made; dropped by a reload of the snapshots.
  std::optional<TextSide> text_ahead;
  std::string db_path;  // as opened, for reopen_store
  // A request failed on a read-only connection: worth a new one once the
  // file can be written.
  bool write_refused = false;

  WorkerState() = default;
  WorkerState(WorkerState&&) = default;
  WorkerState& operator=(WorkerState&&) = default;
  // Frees the text engine, then the full engine, then the cache.
  ~WorkerState();

  Store& store() { return search->store(); }
};

Result<WorkerState> open_worker_store(const std::string& db_path, const Config& config);
Status refresh_if_changed(WorkerState& state);
// Whether the state's connection can only read.
bool store_is_read_only(WorkerState& state);
// Whether this process could now write the database at path: the file and
// its write-ahead files that exist are writable, and the folder is when one
// of those has yet to be made.
bool database_writable(const std::string& path);
Status reopen_store(WorkerState& state);

}  // namespace quenzo
