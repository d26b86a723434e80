// The CPU threads of one engine's context: a pool whose threads sleep while
// they wait for work, how many of them each run wakes (run_threads.h gives
// the rule), and how long they spin for each other inside a graph. Left to
// itself llama.cpp starts polling threads for every graph that spin until
// the slowest arrives, which on a busy machine burns several times the work.
// An EngineThreads belongs to one engine and is used by its thread; the
// pool is attached to the engine's context and freed after it. Nothing here
// fails: without the CPU back-end's pool calls the context keeps llama.cpp's
// own threads. QUENZO_ENGINE_POLL=1 brings those back on purpose and
// QUENZO_BARRIER_SPIN_US sets the spin (both for benchmarks).
#pragma once

#include <cstdint>

#include "ggml-cpu.h"
#include "llama.h"

namespace quenzo::native {

// The CPU back-end's thread-pool calls. That back-end is loaded at run time,
// so they are looked up through its registry; all null when it has none.
struct PoolCalls {
  decltype(&ggml_threadpool_new) make = nullptr;
  decltype(&ggml_threadpool_free) free = nullptr;
  decltype(&ggml_cpu_set_barrier_spin_us) set_barrier_spin_us = nullptr;  // ours; may be absent
};

PoolCalls cpu_pool_calls();

// Whether QUENZO_ENGINE_POLL=1 asks for llama.cpp's own polling threads.
bool polling_forced();

struct EngineThreads {
  ggml_threadpool* pool = nullptr;  // the context's CPU threads; none before they are needed
  PoolCalls calls;                  // how pool is freed
  int32_t pool_poll = -1;           // the pool's polling level, -1 when there is to be none
  int32_t most = 1;                 // the engine's thread count
  int32_t now = 1;                  // threads the context is set to use now
  bool follow_load = false;         // whether each run takes only the free processors
  int32_t encoder = 1;              // the encoders' count, fixed when they loaded
};

// Gives the context a pool of `count` sleeping threads (at most ggml's
// limit), started at the first run worth more than one, and lets each run
// take only the processors others leave free.
void attach_pool(EngineThreads& threads, llama_context* context, int32_t count);

// Frees the pool; called once the context that used it is gone.
void free_pool(EngineThreads& threads);

// Sets the context to the threads a run of `rows` input rows through
// `weights` parameters is worth and can have to itself, and how they wait
// for each other in its graph.
void use_free_processors(EngineThreads& threads, llama_context* context, int32_t rows,
                         uint64_t weights);

// How the encoders' threads, whose count was fixed when they loaded, wait
// for each other in the coming picture or sound graph.
void ready_encoder_wait(const EngineThreads& threads);

}  // namespace quenzo::native
