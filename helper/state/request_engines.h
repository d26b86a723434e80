// The request server's engines: the full engine (encoders, on the device the
// settings ask for) opened on first need for example searches and freed after
// 120 s unused, and the text-only CPU engine that turns every query text into
// a vector, with a cache of at most 257 entries. Main thread only.
// Failures: the engine loader's and readers' errors unchanged, plus
// "search by example takes a picture, a recording or a video" and
// "the recording is silent" and "the recording is too short to search by
// (under half a second)".
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "helper/state/worker_state.h"

namespace quenzo {

// The full engine, opened when the slot is empty; marks it used now.
Result<Embedder*> engine_for_requests(WorkerState& state);
// Frees the full engine when more than 120 s passed since its last use.
void free_idle_engine(WorkerState& state, SteadyTime now = std::chrono::steady_clock::now());
// The vector of a query text, from the cache or the text engine.
Result<std::vector<float>> query_vector(WorkerState& state, const std::string& text);
// The vector of an example picture, recording or video from the full engine.
Result<std::vector<float>> example_vector(WorkerState& state, const std::string& path);

}  // namespace quenzo
