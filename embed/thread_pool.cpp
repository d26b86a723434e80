// The engine's CPU threads (contract in thread_pool.h).
#include "embed/thread_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "embed/run_threads.h"
#include "ggml-backend.h"

namespace quenzo::native {
namespace {

// The pool's threads sleep while they wait for work.
constexpr int32_t kPoolPoll = 0;

// How long a thread waiting for its peers inside a graph spins before it
// sleeps until the last one arrives. With the processors to itself a run's
// waits are short and a spin takes the next step at once (sleeping there
// costs a tenth of the speed); when others need them, a peer that waits
// long is one the system has not scheduled, and a spinning thread only
// keeps it from its processor. QUENZO_BARRIER_SPIN_US sets one time for
// both, a negative one spinning until the last arrives (the engine's own
// way): for benchmarks, not a setting for users.
int barrier_spin_us(bool contended) {
  constexpr int kIdleSpinUs = 1000;
  constexpr int kContendedSpinUs = 20;
  const int given = contended ? kContendedSpinUs : kIdleSpinUs;
  const char* v = std::getenv("QUENZO_BARRIER_SPIN_US");
  if (v == nullptr || *v == '\0') return given;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0') return given;
  return static_cast<int>(std::clamp<long>(n, -1, 1000000));
}

// How the threads of the coming graph wait for each other; the setting is
// the process's, so the encoders' graphs take it too.
void set_barrier_wait(const EngineThreads& threads, bool contended) {
  if (threads.calls.set_barrier_spin_us != nullptr) {
    threads.calls.set_barrier_spin_us(barrier_spin_us(contended));
  }
}

}  // namespace

PoolCalls cpu_pool_calls() {
  PoolCalls calls;
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  ggml_backend_reg_t reg = cpu != nullptr ? ggml_backend_dev_backend_reg(cpu) : nullptr;
  if (reg == nullptr) return calls;
  calls.make = reinterpret_cast<decltype(calls.make)>(
      ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_new"));
  calls.free = reinterpret_cast<decltype(calls.free)>(
      ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_free"));
  if (calls.make == nullptr || calls.free == nullptr) return PoolCalls{};
  calls.set_barrier_spin_us = reinterpret_cast<decltype(calls.set_barrier_spin_us)>(
      ggml_backend_reg_get_proc_address(reg, "ggml_cpu_set_barrier_spin_us"));
  return calls;
}

// QUENZO_ENGINE_POLL=1 brings back the engine's former threads: llama.cpp's
// own polling ones, all of them on every run, busy machine or not. A switch
// for benchmarks and diagnosis, not a setting for users.
bool polling_forced() {
  const char* v = std::getenv("QUENZO_ENGINE_POLL");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Without the CPU back-end's pool calls, or with polling forced, the context
// keeps llama.cpp's own threads.
void attach_pool(EngineThreads& threads, llama_context* context, int32_t count) {
  threads.calls = cpu_pool_calls();
  if (polling_forced()) {
    // The former threads wait as llama.cpp's own do, spinning.
    if (threads.calls.set_barrier_spin_us != nullptr) threads.calls.set_barrier_spin_us(-1);
    threads.calls = PoolCalls{};
    return;
  }
  if (threads.calls.make == nullptr) return;
  // The pool's threads start at the first run worth more than one: until
  // then the runs take the calling thread alone, which needs no pool. A
  // process made for one short query never starts them.
  threads.most = std::min<int32_t>(count, GGML_MAX_N_THREADS);
  threads.pool_poll = kPoolPoll;
  threads.follow_load = true;
  llama_set_n_threads(context, 1, 1);
  threads.now = 1;
  set_barrier_wait(threads, false);
}

namespace {

// Starts the pool of `most` threads and attaches it to the context; false
// when it cannot be made, and the runs go on with one thread.
bool start_pool(EngineThreads& threads, llama_context* context) {
  if (threads.pool != nullptr) return true;
  ggml_threadpool_params params = ggml_threadpool_params_default(threads.most);
  params.poll = kPoolPoll;
  threads.pool = threads.calls.make(&params);
  if (threads.pool == nullptr) return false;
  llama_attach_threadpool(context, threads.pool, threads.pool);
  return true;
}

}  // namespace

void free_pool(EngineThreads& threads) {
  if (threads.pool != nullptr) threads.calls.free(threads.pool);
  threads.pool = nullptr;
  threads.pool_poll = -1;
}

// The pool keeps the threads a run does not take asleep. A run worth one
// thread looks at no load, so a one-query process waits for no measuring
// window.
void use_free_processors(EngineThreads& threads, llama_context* context, int32_t rows,
                         uint64_t weights) {
  if (!threads.follow_load) return;
  bool contended = false;
  const int32_t worth = threads_for_input(threads.most, rows, weights);
  int32_t n = threads_for_run_now(worth, &contended);
  if (worth > 1 && !start_pool(threads, context)) n = 1;
  set_barrier_wait(threads, contended);
  if (n == threads.now) return;
  llama_set_n_threads(context, n, n);
  threads.now = n;
}

void ready_encoder_wait(const EngineThreads& threads) {
  if (threads.follow_load) set_barrier_wait(threads, contended_now(threads.encoder));
}

}  // namespace quenzo::native
