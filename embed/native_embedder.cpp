// The native adapter over llama.cpp and its multimodal library (contract in
// native_embedder.h). Everything llama.cpp asserts on is checked here first:
// an assert aborts the whole worker, so a bad input must become a message.
#include "embed/native_embedder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "embed/backend_choice.h"
#include "embed/run_threads.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "gguf.h"
#include "llama.h"
#include "mtmd-helper.h"
#include "mtmd.h"

namespace quenzo {
namespace {

constexpr int32_t kMaxSequences = 16;
constexpr int kMinImageTokens = 1;
constexpr int kMaxImageTokens = 1120;
constexpr std::size_t kMaxSoundSeconds = 30;

bool g_backends_loaded = false;
bool g_gpu_found = false;
std::atomic<bool> g_log_shown{false};  // QUENZO_LOG=1: library messages reach stderr

void write_error(char* err, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void write_error(char* err, std::size_t size, const char* format, ...) {
  if (err == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(err, size, format, args);
  va_end(args);
}

// Every message of llama.cpp, its multimodal library and ggml comes here.
// Their notes and warnings (loading, "audio input is in experimental stage",
// each with its address) would fill the console at every engine load, and
// every failure that matters already returns as one of our messages; so they
// are dropped unless QUENZO_LOG=1 asks for them all, for diagnosis.
void log_callback(ggml_log_level, const char* text, void*) {
  if (text != nullptr && g_log_shown.load(std::memory_order_relaxed)) std::fputs(text, stderr);
}

bool is_gpu(ggml_backend_dev_t dev) {
  auto type = ggml_backend_dev_type(dev);
  return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

// The folder holding the running program, or "" when it cannot be read.
std::string own_folder() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      auto slash = path.rfind('/');
      return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

// The CPU back-end's thread-pool calls. That back-end is loaded at run time,
// so they are looked up through its registry; null when it has none.
struct PoolCalls {
  decltype(&ggml_threadpool_new) make = nullptr;
  decltype(&ggml_threadpool_free) free = nullptr;
  decltype(&ggml_cpu_set_barrier_spin_us) set_barrier_spin_us = nullptr;  // ours; may be absent
};

PoolCalls pool_calls() {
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

// QUENZO_ENGINE_POLL=1 brings back the engine's former threads: llama.cpp's
// own polling ones, all of them on every run, busy machine or not. A switch
// for benchmarks and diagnosis, not a setting for users.
bool polling_forced() {
  const char* v = std::getenv("QUENZO_ENGINE_POLL");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Rows of the model's token table, read from the GGUF file on demand and
// scaled as the model scales token input, so a media sequence (which must be
// all embedding rows) sees its text tokens exactly as the token path does.
class TokenRows {
 public:
  ~TokenRows() {
    if (fd_ >= 0) close(fd_);
  }

  bool open(const std::string& path, int32_t width, float scale) {
    ggml_context* meta = nullptr;
    gguf_init_params params{true, &meta};
    gguf_context* g = gguf_init_from_file(path.c_str(), params);
    if (g == nullptr) return false;
    bool ok = false;
    int64_t id = gguf_find_tensor(g, "token_embd.weight");
    ggml_tensor* t = id < 0 ? nullptr : ggml_get_tensor(meta, "token_embd.weight");
    if (t != nullptr && t->ne[0] == width && ggml_n_dims(t) == 2) {
      type_ = gguf_get_tensor_type(g, id);
      const auto* traits = ggml_get_type_traits(type_);
      if (type_ == GGML_TYPE_F32 || (traits != nullptr && traits->to_float != nullptr)) {
        offset_ = gguf_get_data_offset(g) + gguf_get_tensor_offset(g, id);
        row_bytes_ = ggml_row_size(type_, width);
        rows_ = t->ne[1];
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd_ >= 0;
      }
    }
    gguf_free(g);
    ggml_free(meta);
    width_ = width;
    scale_ = scale;
    return ok;
  }

  bool is_open() const { return fd_ >= 0; }

  // The scaled row of one token, or null when it cannot be read.
  const float* row(llama_token token) {
    auto it = cache_.find(token);
    if (it != cache_.end()) return it->second.data();
    if (token < 0 || token >= rows_) return nullptr;
    std::vector<uint8_t> raw(row_bytes_);
    off_t at = static_cast<off_t>(offset_ + static_cast<std::size_t>(token) * row_bytes_);
    if (pread(fd_, raw.data(), raw.size(), at) != static_cast<ssize_t>(raw.size())) return nullptr;
    std::vector<float> values(static_cast<std::size_t>(width_));
    if (type_ == GGML_TYPE_F32) {
      std::memcpy(values.data(), raw.data(), values.size() * sizeof(float));
    } else {
      ggml_get_type_traits(type_)->to_float(raw.data(), values.data(), width_);
    }
    for (float& v : values) v = v * scale_;
    return cache_.emplace(token, std::move(values)).first->second.data();
  }

 private:
  int fd_ = -1;
  ggml_type type_ = GGML_TYPE_F32;
  std::size_t offset_ = 0;     // file offset of row 0
  std::size_t row_bytes_ = 0;  // bytes of one stored row
  int64_t rows_ = 0;           // vocabulary size
  int32_t width_ = 0;
  float scale_ = 1.0f;
  std::unordered_map<llama_token, std::vector<float>> cache_;
};

// What the picture encoder's learned position table allows: patches along one
// side of the resized picture index it, and an index past its end aborts.
struct PictureLimit {
  int32_t cell = 0;            // patch side times the merge factor, pixels
  int32_t patch = 0;           // patch side, pixels
  int64_t position_table = 0;  // entries per axis; 0 = no limit known
};

uint32_t gguf_u32(const gguf_context* g, const char* key, uint32_t fallback) {
  int64_t id = gguf_find_key(g, key);
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_UINT32) return fallback;
  return gguf_get_val_u32(g, id);
}

PictureLimit read_picture_limit(const char* encoder_path) {
  PictureLimit limit;
  ggml_context* meta = nullptr;
  gguf_init_params params{true, &meta};
  gguf_context* g = gguf_init_from_file(encoder_path, params);
  if (g == nullptr) return limit;
  int64_t kind = gguf_find_key(g, "clip.vision.projector_type");
  if (kind >= 0 && gguf_get_kv_type(g, kind) == GGUF_TYPE_STRING &&
      std::strcmp(gguf_get_val_str(g, kind), "gemma4v") == 0) {
    uint32_t patch = gguf_u32(g, "clip.vision.patch_size", 0);
    uint32_t merge = gguf_u32(g, "clip.vision.projector.scale_factor", 3);
    ggml_tensor* pos = ggml_get_tensor(meta, "v.position_embd.weight");
    if (patch > 0 && merge > 0 && pos != nullptr) {
      limit.patch = static_cast<int32_t>(patch);
      limit.cell = static_cast<int32_t>(patch * merge);
      limit.position_table = pos->ne[1];
    }
  }
  gguf_free(g);
  ggml_free(meta);
  return limit;
}

// The size the multimodal library resizes a picture to before encoding (its
// aspect-keeping fit to whole cells between the least and most image tokens
// we ask for), so the position table can be checked before it is indexed.
void encoder_picture_size(const PictureLimit& limit, int32_t width, int32_t height,
                          int64_t& out_w, int64_t& out_h) {
  const int f = limit.cell;
  const int64_t min_pixels = int64_t{kMinImageTokens} * f * f;
  const int64_t max_pixels = int64_t{kMaxImageTokens} * f * f;
  auto cells = [f](float x) { return x / static_cast<float>(f); };
  auto whole = [f](float c) { return static_cast<int64_t>(c) * f; };
  int64_t w = std::max<int64_t>(f, whole(std::round(cells(static_cast<float>(width)))));
  int64_t h = std::max<int64_t>(f, whole(std::round(cells(static_cast<float>(height)))));
  if (w * h > max_pixels) {
    float beta = std::sqrt(static_cast<float>(height) * width / max_pixels);
    h = std::max<int64_t>(f, whole(std::floor(cells(height / beta))));
    w = std::max<int64_t>(f, whole(std::floor(cells(width / beta))));
  } else if (w * h < min_pixels) {
    float beta = std::sqrt(static_cast<float>(min_pixels) / (static_cast<float>(height) * width));
    h = whole(std::ceil(cells(height * beta)));
    w = whole(std::ceil(cells(width * beta)));
  }
  out_w = w;
  out_h = h;
}

}  // namespace

struct NativeEmbedder {
  llama_model* model = nullptr;
  llama_context* context = nullptr;
  mtmd_context* encoder = nullptr;  // none for a text-only engine
  ggml_threadpool* pool = nullptr;   // the context's CPU threads; none when polling is forced
  PoolCalls pool_calls;              // how pool is freed
  int32_t pool_poll = -1;            // the pool's polling level, -1 without a pool
  int32_t most_threads = 1;          // the engine's thread count
  int32_t run_threads = 1;           // threads the context is set to use now
  bool threads_follow_load = false;  // whether each run takes only the free processors
  int32_t encoder_threads = 1;       // the encoder's count, fixed when it loaded
  uint64_t weights = 0;              // the text model's parameters
  llama_batch batch{};              // token entries, token_limit of them
  llama_batch rows_batch{};         // embedding entries; made on first media call
  const llama_vocab* vocab = nullptr;
  int32_t out_width = 0;        // floats per output row
  int32_t in_width = 0;         // floats per input embedding row
  int32_t token_limit = 0;      // most entries per batch, also the longest input
  int32_t batch_sequences = 0;  // sequences queued in the batch
  int32_t batch_tokens = 0;     // entries queued in the batch
  int32_t next_pos = 0;         // position of the next entry of the open sequence
  bool rows_batch_made = false;
  std::string model_path;  // for the token table, opened on first use
  TokenRows token_rows;
  PictureLimit picture_limit;
  std::vector<llama_token> tokens;  // scratch for tokenizing
};

namespace {

void clear_batch(NativeEmbedder* e) {
  e->batch.n_tokens = 0;
  e->rows_batch.n_tokens = 0;
  e->batch_sequences = 0;
  e->batch_tokens = 0;
  e->next_pos = 0;
}

// Adds one token entry to sequence seq; -1 when the batch is full.
int32_t add_token(NativeEmbedder* e, llama_token token, llama_seq_id seq) {
  llama_batch& b = e->batch;
  if (b.n_tokens >= e->token_limit) return -1;
  int32_t i = b.n_tokens++;
  b.token[i] = token;
  b.n_seq_id[i] = 1;
  b.seq_id[i][0] = seq;
  return i;
}

// Adds one embedding row to sequence 0 of the row batch; -1 when full.
int32_t add_row(NativeEmbedder* e, const float* row) {
  llama_batch& b = e->rows_batch;
  if (b.n_tokens >= e->token_limit) return -1;
  int32_t i = b.n_tokens++;
  std::memcpy(b.embd + static_cast<std::size_t>(i) * e->in_width, row,
              sizeof(float) * static_cast<std::size_t>(e->in_width));
  b.n_seq_id[i] = 1;
  b.seq_id[i][0] = 0;
  return i;
}

// Sets the entry's position and output mark; a negative index (a full batch)
// fails.
bool embedder_mark_output(NativeEmbedder* e, llama_batch& b, int32_t index) {
  if (index < 0) return false;
  b.pos[index] = e->next_pos;
  b.logits[index] = 1;
  e->next_pos++;
  e->batch_tokens++;
  return true;
}

// Tokenizes one text, cut to token_limit tokens ending in end-of-sequence.
bool embedder_tokenize(NativeEmbedder* e, const char* text, int32_t length, char* err,
                       std::size_t size) {
  auto& out = e->tokens;
  if (length < 0) length = 0;
  out.resize(static_cast<std::size_t>(length) + 8);
  int32_t room = static_cast<int32_t>(std::min<std::size_t>(out.size(), INT32_MAX));
  int32_t n = llama_tokenize(e->vocab, text, length, out.data(), room, true, true);
  if (n < 0 && n != std::numeric_limits<int32_t>::min()) {
    out.resize(static_cast<std::size_t>(-static_cast<int64_t>(n)));
    n = llama_tokenize(e->vocab, text, length, out.data(), -n, true, true);
  }
  if (n < 0) {
    write_error(err, size, "can't tokenize the text (%d)", n);
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  if (n > e->token_limit) {
    out.resize(static_cast<std::size_t>(e->token_limit - 1));
    out.push_back(llama_vocab_eos(e->vocab));
  }
  return true;
}

// How the threads of the coming graph wait for each other; the setting is
// the process's, so the encoders' graphs take it too.
void set_barrier_wait(NativeEmbedder* e, bool contended) {
  if (e->pool_calls.set_barrier_spin_us != nullptr) {
    e->pool_calls.set_barrier_spin_us(barrier_spin_us(contended));
  }
}

// Sets the context to the threads a run of `rows` rows is worth and can have
// to itself (see run_threads.h); the pool keeps the others asleep. A run
// worth one thread looks at no load, so a one-query process waits for no
// measuring window.
void use_free_processors(NativeEmbedder* e, int32_t rows) {
  if (!e->threads_follow_load) return;
  bool contended = false;
  const int32_t worth = threads_for_input(e->most_threads, rows, e->weights);
  const int32_t n = threads_for_run_now(worth, &contended);
  set_barrier_wait(e, contended);
  if (n == e->run_threads) return;
  llama_set_n_threads(e->context, n, n);
  e->run_threads = n;
}

// Runs the queued batch and writes one unit-length row per sequence. The
// batch is cleared either way.
bool embedder_decode(NativeEmbedder* e, llama_batch& b, float* out, char* err,
                     std::size_t size) {
  const int32_t sequences = e->batch_sequences;
  use_free_processors(e, b.n_tokens);
  int32_t r = llama_encode(e->context, b);
  bool ok = r == 0;
  if (!ok) write_error(err, size, "llama_process failed (%d)", r);
  for (int32_t i = 0; ok && i < sequences; ++i) {
    const float* v = llama_get_embeddings_seq(e->context, i);
    if (v == nullptr) {
      write_error(err, size, "no pooled embedding for input %d", i);
      ok = false;
      break;
    }
    float* row = out + static_cast<std::size_t>(i) * e->out_width;
    double sum = 0.0;
    for (int32_t k = 0; k < e->out_width; ++k) sum += static_cast<double>(v[k]) * v[k];
    if (sum > 0.0) {
      const float scale = static_cast<float>(1.0 / std::sqrt(sum));
      for (int32_t k = 0; k < e->out_width; ++k) row[k] = scale * v[k];
    } else {
      std::fill(row, row + e->out_width, 0.0f);
    }
  }
  clear_batch(e);
  return ok;
}

// The row batch and the token table, made on the first call that needs them.
bool ready_rows(NativeEmbedder* e, char* err, std::size_t size) {
  if (!e->rows_batch_made) {
    e->rows_batch = llama_batch_init(e->token_limit, e->in_width, 1);
    e->rows_batch_made = true;
  }
  if (!e->token_rows.is_open()) {
    float scale = std::sqrt(static_cast<float>(llama_model_n_embd(e->model)));
    if (!e->token_rows.open(e->model_path, e->in_width, scale)) {
      write_error(err, size, "can't read the token table of %s", e->model_path.c_str());
      return false;
    }
  }
  return true;
}

// Adds the scaled token-table rows of tokens to the open row sequence.
bool add_token_rows(NativeEmbedder* e, const llama_token* tokens, std::size_t n, char* err,
                    std::size_t size) {
  for (std::size_t i = 0; i < n; ++i) {
    const float* row = e->token_rows.row(tokens[i]);
    if (row == nullptr) {
      write_error(err, size, "can't read the token table of %s", e->model_path.c_str());
      return false;
    }
    if (!embedder_mark_output(e, e->rows_batch, add_row(e, row))) {
      write_error(err, size, "the input doesn't fit the batch");
      return false;
    }
  }
  return true;
}

struct ChunksFree {
  void operator()(mtmd_input_chunks* c) const { mtmd_input_chunks_free(c); }
};
struct BitmapFree {
  void operator()(mtmd_bitmap* b) const { mtmd_bitmap_free(b); }
};
using Chunks = std::unique_ptr<mtmd_input_chunks, ChunksFree>;
using Bitmap = std::unique_ptr<mtmd_bitmap, BitmapFree>;

// Embeds one picture or sound bitmap as one all-embedding sequence: text
// chunks as token-table rows, media chunks as the encoder's rows, in order.
bool embedder_embed_media(NativeEmbedder* e, const mtmd_bitmap* bitmap, float* out, char* err,
                          std::size_t size) {
  if (!ready_rows(e, err, size)) return false;
  Chunks owned(mtmd_input_chunks_init());
  mtmd_input_chunks* chunks = owned.get();
  const char* marker = mtmd_default_marker();
  mtmd_input_text text{marker, std::strlen(marker), true, true};
  int32_t r = mtmd_tokenize(e->encoder, chunks, &text, &bitmap, 1);
  if (r != 0) {
    write_error(err, size, "can't tokenize the input (%d)", r);
    return false;
  }
  const std::size_t n_chunks = mtmd_input_chunks_size(chunks);
  std::size_t rows = 0;
  for (std::size_t c = 0; c < n_chunks; ++c) {
    rows += mtmd_input_chunk_get_n_tokens(mtmd_input_chunks_get(chunks, c));
  }
  // The encoder runs a whole sequence in one pass and asserts that it fits.
  bool ok = rows <= static_cast<std::size_t>(e->token_limit);
  if (!ok) write_error(err, size, "the input doesn't fit the batch");
  clear_batch(e);
  e->batch_sequences = 1;
  for (std::size_t c = 0; ok && c < n_chunks; ++c) {
    const mtmd_input_chunk* chunk = mtmd_input_chunks_get(chunks, c);
    if (mtmd_input_chunk_get_type(chunk) == MTMD_INPUT_CHUNK_TYPE_TEXT) {
      std::size_t n = 0;
      const llama_token* tokens = mtmd_input_chunk_get_tokens_text(chunk, &n);
      ok = add_token_rows(e, tokens, n, err, size);
      continue;
    }
    const float* embd = nullptr;
    if (e->threads_follow_load) set_barrier_wait(e, contended_now(e->encoder_threads));
    if (mtmd_encode_chunk(e->encoder, chunk) == 0) embd = mtmd_get_output_embd(e->encoder);
    if (embd == nullptr) {
      write_error(err, size, "the encoder failed");
      ok = false;
      break;
    }
    const std::size_t n = mtmd_input_chunk_get_n_tokens(chunk);
    for (std::size_t i = 0; ok && i < n; ++i) {
      ok = embedder_mark_output(e, e->rows_batch, add_row(e, embd + i * e->in_width));
      if (!ok) write_error(err, size, "the input doesn't fit the batch");
    }
  }
  owned.reset();
  if (!ok) {
    clear_batch(e);
    return false;
  }
  return embedder_decode(e, e->rows_batch, out, err, size);
}

// Nothing may throw across the C edge: an exception (out of memory, or one
// from a library) becomes a failure like any other.
template <class Body>
int guarded(NativeEmbedder* e, char* err, std::size_t size, Body&& body) {
  try {
    return body();
  } catch (const std::exception& x) {
    write_error(err, size, "the engine failed: %s", x.what());
  } catch (...) {
    write_error(err, size, "the engine failed");
  }
  clear_batch(e);
  return -1;
}

// Gives the context a CPU thread pool whose threads sleep while they wait for
// work, and lets each run take only the processors others leave free. Left to
// itself llama.cpp starts polling threads for every graph, and at every step
// its threads spin until the slowest arrives: on a busy machine that one often
// has no processor, and the wait loops burn several times the work, taken
// from the user's own programs. Within a graph the threads (the encoders'
// too) wait as set_barrier_wait says. Without the CPU back-end's calls the
// context keeps llama.cpp's threads.
void attach_pool(NativeEmbedder* e, int32_t threads) {
  e->pool_calls = pool_calls();
  if (polling_forced()) {
    // The former threads wait as llama.cpp's own do, spinning.
    if (e->pool_calls.set_barrier_spin_us != nullptr) e->pool_calls.set_barrier_spin_us(-1);
    e->pool_calls = PoolCalls{};
    return;
  }
  if (e->pool_calls.make == nullptr) return;
  const int32_t size = std::min<int32_t>(threads, GGML_MAX_N_THREADS);
  ggml_threadpool_params params = ggml_threadpool_params_default(size);
  params.poll = 0;
  e->pool = e->pool_calls.make(&params);
  if (e->pool == nullptr) return;
  llama_attach_threadpool(e->context, e->pool, e->pool);
  set_barrier_wait(e, false);
  e->pool_poll = static_cast<int32_t>(params.poll);
  e->most_threads = size;
  e->threads_follow_load = true;
}

// Frees the pool once the context that used it is gone.
void free_pool(NativeEmbedder* e) {
  if (e->pool != nullptr) e->pool_calls.free(e->pool);
  e->pool = nullptr;
  e->pool_poll = -1;
}

int texts_body(NativeEmbedder* e, const char* const* texts, const int32_t* lengths,
                         int32_t count, float* out, char* err, std::size_t err_size) {
  clear_batch(e);
  std::size_t written = 0;  // rows of out already filled
  for (int32_t t = 0; t < count; ++t) {
    const char* text = texts[t] != nullptr ? texts[t] : "";
    if (!embedder_tokenize(e, text, texts[t] != nullptr ? lengths[t] : 0, err, err_size)) {
      clear_batch(e);
      return -1;
    }
    const auto n = static_cast<int32_t>(e->tokens.size());
    if (e->batch_sequences == kMaxSequences || n + e->batch_tokens > e->token_limit) {
      const int32_t queued = e->batch_sequences;
      if (!embedder_decode(e, e->batch, out + written * e->out_width, err, err_size)) return -1;
      written += static_cast<std::size_t>(queued);
    }
    const llama_seq_id seq = e->batch_sequences++;
    e->next_pos = 0;
    for (llama_token token : e->tokens) {
      if (!embedder_mark_output(e, e->batch, add_token(e, token, seq))) {
        write_error(err, err_size, "batch full");
        clear_batch(e);
        return -1;
      }
    }
  }
  if (e->batch_sequences > 0 &&
      !embedder_decode(e, e->batch, out + written * e->out_width, err, err_size)) {
    return -1;
  }
  return 0;
}

int image_body(NativeEmbedder* e, const uint8_t* rgb, int32_t width, int32_t height,
                         float* out, char* err, std::size_t err_size) {
  if (e->encoder == nullptr) {
    write_error(err, err_size, "this embedder was started text-only");
    return -1;
  }
  if (!mtmd_support_vision(e->encoder)) {
    write_error(err, err_size, "this embedder has no picture encoder");
    return -1;
  }
  if (width <= 0 || height <= 0 || rgb == nullptr) {
    write_error(err, err_size, "can't make a %dx%d bitmap", width, height);
    return -1;
  }
  const PictureLimit& limit = e->picture_limit;
  if (limit.position_table > 0) {
    int64_t w = 0, h = 0;
    encoder_picture_size(limit, width, height, w, h);
    if (std::max(w, h) / limit.patch > limit.position_table) {
      write_error(err, err_size, "the picture is too long for the encoder (%dx%d)", width, height);
      return -1;
    }
  }
  Bitmap bitmap(
      mtmd_bitmap_init(static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgb));
  if (!bitmap) {
    write_error(err, err_size, "can't make a %dx%d bitmap", width, height);
    return -1;
  }
  return embedder_embed_media(e, bitmap.get(), out, err, err_size) ? 0 : -1;
}

int audio_body(NativeEmbedder* e, const float* samples, std::size_t count, float* out,
                         char* err, std::size_t err_size) {
  if (e->encoder == nullptr) {
    write_error(err, err_size, "this embedder was started text-only");
    return -1;
  }
  // Without a sound encoder the rate is -1, and 30 seconds of it would wrap.
  const int rate = mtmd_get_audio_sample_rate(e->encoder);
  if (!mtmd_support_audio(e->encoder) || rate <= 0) {
    write_error(err, err_size, "this embedder has no sound encoder");
    return -1;
  }
  // The sound preprocessor asserts on one sample or less.
  if (count <= 1 || samples == nullptr) {
    write_error(err, err_size, "the sound is too short to embed");
    return -1;
  }
  const std::size_t n = std::min(count, kMaxSoundSeconds * static_cast<std::size_t>(rate));
  Bitmap bitmap(mtmd_bitmap_init_from_audio(n, samples));
  if (!bitmap) {
    write_error(err, err_size, "can't make an audio input");
    return -1;
  }
  return embedder_embed_media(e, bitmap.get(), out, err, err_size) ? 0 : -1;
}

int text_rows_body(NativeEmbedder* e, const char* text, int32_t length, float* out,
                             char* err, std::size_t err_size) {
  if (!ready_rows(e, err, err_size)) return -1;
  if (!embedder_tokenize(e, text, length, err, err_size)) return -1;
  clear_batch(e);
  e->batch_sequences = 1;
  if (!add_token_rows(e, e->tokens.data(), e->tokens.size(), err, err_size)) {
    clear_batch(e);
    return -1;
  }
  return embedder_decode(e, e->rows_batch, out, err, err_size) ? 0 : -1;
}

// The file name of the CPU back-end library that is loaded, or "".
std::string loaded_cpu_file() {
  const PoolCalls calls = pool_calls();
  Dl_info info{};
  if (calls.make == nullptr || dladdr(reinterpret_cast<void*>(calls.make), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  return path.substr(path.rfind('/') + 1);
}

// Loads the back-ends of one folder. ggml's own way loads every CPU variant
// there to score it; when the folder holds CPU variants only, the variant
// remembered for this processor and these files is loaded alone, and after
// ggml's way the one it picked is remembered. A remembered variant that fails
// to load (ggml scores it again) sends the folder the whole way.
void load_folder(const std::string& folder, const std::string& choice_file) {
  if (folder.empty()) return;
  if (choice_file.empty() || std::getenv("GGML_BACKEND_PATH") != nullptr) {
    ggml_backend_load_all_from_path(folder.c_str());
    return;
  }
  const BackendFolder found = read_backend_folder(folder);
  if (found.others || found.key.empty()) {
    ggml_backend_load_all_from_path(folder.c_str());
    return;
  }
  if (auto name = remembered_cpu_variant(choice_file, found)) {
    if (ggml_backend_load((folder + "/" + *name).c_str()) != nullptr) return;
  }
  ggml_backend_load_all_from_path(folder.c_str());
  if (ggml_backend_dev_count() > 0) remember_cpu_variant(choice_file, found, loaded_cpu_file());
}

}  // namespace

extern "C" {

int embedder_init_backends(const char* folder, int cpu_only, const char* cpu_choice_file) {
  if (g_backends_loaded) return g_gpu_found ? 1 : 0;
  g_backends_loaded = true;
  const char* shown = std::getenv("QUENZO_LOG");
  g_log_shown.store(shown != nullptr && std::strcmp(shown, "1") == 0, std::memory_order_relaxed);
  // ggml's own logger serves the back-ends loaded below; the multimodal
  // helper passes its callback on to the picture and sound encoders' logger.
  ggml_log_set(log_callback, nullptr);
  llama_log_set(log_callback, nullptr);
  mtmd_helper_log_set(log_callback, nullptr);
  // Only the given folder or the program's own: ggml's default places include
  // the working folder, from which any libggml-*.so would be loaded.
  const std::string given = folder != nullptr ? folder : "";
  const std::string choice = cpu_choice_file != nullptr ? cpu_choice_file : "";
  load_folder(given, choice);
  if (ggml_backend_dev_count() == 0) {
    std::string own = own_folder();
    if (own != given) load_folder(own, choice);
  }
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    if (is_gpu(ggml_backend_dev_get(i))) g_gpu_found = true;
  }
  if (cpu_only) {
    for (std::size_t i = ggml_backend_reg_count(); i-- > 0;) {
      ggml_backend_reg_t reg = ggml_backend_reg_get(i);
      bool has_gpu = false;
      for (std::size_t d = 0; d < ggml_backend_reg_dev_count(reg); ++d) {
        if (is_gpu(ggml_backend_reg_dev_get(reg, d))) has_gpu = true;
      }
      if (has_gpu) ggml_backend_unload(reg);
    }
  }
  // llama_backend_init loads every back-end from the default places when none
  // is registered; with none, model loading fails on its own anyway.
  if (ggml_backend_reg_count() > 0) {
    llama_backend_init();
  } else {
    ggml_time_init();
  }
  return g_gpu_found ? 1 : 0;
}

void embedder_backend_names(char* buffer, std::size_t size) {
  std::string names;
  for (std::size_t i = 0; i < ggml_backend_reg_count(); ++i) {
    if (i > 0) names += ", ";
    names += ggml_backend_reg_name(ggml_backend_reg_get(i));
  }
  write_error(buffer, size, "%s", names.c_str());
}

NativeEmbedder* embedder_create(const char* model_path, const char* encoder_path,
                                int32_t token_limit, int32_t threads, int gpu, char* err,
                                std::size_t err_size) {
  if (model_path == nullptr) model_path = "";
  if (ggml_backend_reg_count() == 0) {
    write_error(err, err_size, "no compute back-end is loaded");
    return nullptr;
  }
  if (token_limit < 2 || threads < 1) {
    write_error(err, err_size, "bad engine limits (%d tokens, %d threads)", token_limit, threads);
    return nullptr;
  }
  auto* e = new (std::nothrow) NativeEmbedder();
  if (e == nullptr) {
    write_error(err, err_size, "out of memory");
    return nullptr;
  }
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = gpu ? 999 : 0;
  e->model = llama_model_load_from_file(model_path, mp);
  if (e->model == nullptr) {
    write_error(err, err_size, "can't load %s", model_path);
    delete e;
    return nullptr;
  }
  // The token table is looked up, not multiplied: only the other weights
  // are work for each row.
  const uint64_t table = static_cast<uint64_t>(llama_vocab_n_tokens(llama_model_get_vocab(e->model))) *
                         static_cast<uint64_t>(std::max(0, llama_model_n_embd(e->model)));
  const uint64_t weights = llama_model_n_params(e->model);
  e->weights = weights > table ? weights - table : weights;
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = cp.n_batch = cp.n_ubatch = static_cast<uint32_t>(token_limit);
  cp.n_seq_max = kMaxSequences;
  cp.n_threads = cp.n_threads_batch = threads;
  cp.attention_type = LLAMA_ATTENTION_TYPE_NON_CAUSAL;
  cp.embeddings = true;
  cp.kv_unified = true;
  e->context = llama_init_from_model(e->model, cp);
  if (e->context == nullptr) {
    write_error(err, err_size, "can't create a llama.cpp context");
    llama_model_free(e->model);
    delete e;
    return nullptr;
  }
  const bool with_encoder = encoder_path != nullptr && encoder_path[0] != '\0';
  // The encoders start their own threads for every picture or sound, and
  // their count cannot change after loading: they get what is free now,
  // looked at before the pool's threads start and count as busy.
  const int32_t encoder_threads =
      with_encoder && !polling_forced() ? threads_for_run_lately(threads) : threads;
  e->most_threads = e->run_threads = threads;
  attach_pool(e, threads);
  if (with_encoder) {
    mtmd_context_params ep = mtmd_context_params_default();
    ep.use_gpu = gpu != 0;
    ep.print_timings = false;
    ep.n_threads = encoder_threads;
    e->encoder_threads = encoder_threads;
    ep.warmup = true;
    ep.image_min_tokens = kMinImageTokens;
    ep.image_max_tokens = kMaxImageTokens;
    e->encoder = mtmd_init_from_file(encoder_path, e->model, ep);
    if (e->encoder == nullptr) {
      write_error(err, err_size, "can't load %s", encoder_path);
      llama_free(e->context);
      free_pool(e);
      llama_model_free(e->model);
      delete e;
      return nullptr;
    }
    e->picture_limit = read_picture_limit(encoder_path);
  }
  e->batch = llama_batch_init(token_limit, 0, 1);
  e->vocab = llama_model_get_vocab(e->model);
  e->out_width = llama_model_n_embd_out(e->model);
  e->in_width = llama_model_n_embd_inp(e->model);
  e->token_limit = token_limit;
  e->model_path = model_path;
  return e;
}

void embedder_free(NativeEmbedder* e) {
  if (e == nullptr) return;
  llama_batch_free(e->batch);
  if (e->rows_batch_made) llama_batch_free(e->rows_batch);
  if (e->encoder != nullptr) mtmd_free(e->encoder);
  llama_free(e->context);
  free_pool(e);
  llama_model_free(e->model);
  delete e;
}

int32_t embedder_dim(const NativeEmbedder* e) { return e == nullptr ? 0 : e->out_width; }

int32_t embedder_pool_poll(const NativeEmbedder* e) { return e == nullptr ? -1 : e->pool_poll; }

int embedder_embed_texts(NativeEmbedder* e, const char* const* texts, const int32_t* lengths,
                         int32_t count, float* out, char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return texts_body(e, texts, lengths, count, out, err, err_size); });
}

int embedder_embed_image(NativeEmbedder* e, const uint8_t* rgb, int32_t width, int32_t height,
                         float* out, char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return image_body(e, rgb, width, height, out, err, err_size); });
}

int embedder_embed_audio(NativeEmbedder* e, const float* samples, std::size_t count, float* out,
                         char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return audio_body(e, samples, count, out, err, err_size); });
}

int embedder_embed_text_rows(NativeEmbedder* e, const char* text, int32_t length, float* out,
                             char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return text_rows_body(e, text, length, out, err, err_size); });
}

}  // extern "C"

}  // namespace quenzo
