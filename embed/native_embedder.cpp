// The native adapter over llama.cpp and its multimodal library (contract in
// native_embedder.h), composed of its units: the back-ends (backend_loading.h),
// the engine's threads (thread_pool.h), the batches (batching.h), and the text
// and media paths (text_encoder.h, media_encoder.h). Everything llama.cpp
// asserts on is checked in them first: an assert aborts the whole worker, so a
// bad input must become a message.
#include "embed/native_embedder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "embed/backend_loading.h"
#include "embed/batching.h"
#include "embed/encoder_library.h"
#include "embed/media_encoder.h"
#include "embed/native_object.h"
#include "embed/run_threads.h"
#include "embed/text_encoder.h"
#include "embed/thread_pool.h"
#include "ggml-backend.h"

namespace quenzo {

namespace native {

void write_error(char* err, std::size_t size, const char* format, ...) {
  if (err == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(err, size, format, args);
  va_end(args);
}

}  // namespace native

using namespace native;

namespace {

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

// Whether every compute device of the process is a CPU. There llama.cpp's
// automatic choice of flash attention always comes out on (one device runs
// every layer and the attention with it), so it is asked for at once: the
// automatic way finds that out by building a trial graph in every context's
// start.
bool only_cpu_devices() {
  const std::size_t count = ggml_backend_dev_count();
  if (count == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (ggml_backend_dev_type(ggml_backend_dev_get(i)) != GGML_BACKEND_DEVICE_TYPE_CPU) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int embedder_init_backends(const char* folder, int cpu_only, const char* cpu_choice_file) {
  return load_backends_once(folder != nullptr ? folder : "", cpu_only != 0,
                            cpu_choice_file != nullptr ? cpu_choice_file : "")
             ? 1
             : 0;
}

void embedder_backend_names(char* buffer, std::size_t size) {
  write_error(buffer, size, "%s", backend_registry_names().c_str());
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
  const bool with_encoder = encoder_path != nullptr && encoder_path[0] != '\0';
  const EncoderCalls* mtmd = nullptr;
  if (with_encoder) {
    Result<const EncoderCalls*> library = encoder_library(library_log);
    if (!library) {
      write_error(err, err_size, "%s", library.error().text().c_str());
      return nullptr;
    }
    mtmd = *library;
  }
  auto* e = new (std::nothrow) NativeEmbedder();
  if (e == nullptr) {
    write_error(err, err_size, "out of memory");
    return nullptr;
  }
  e->mtmd = mtmd;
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
  if (only_cpu_devices()) cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
  e->context = llama_init_from_model(e->model, cp);
  if (e->context == nullptr) {
    write_error(err, err_size, "can't create a llama.cpp context");
    llama_model_free(e->model);
    delete e;
    return nullptr;
  }
  // The encoders start their own threads for every picture or sound, and
  // their count cannot change after loading: they get what is free now,
  // looked at before the pool's threads start and count as busy.
  const int32_t encoder_threads =
      with_encoder && !polling_forced() ? threads_for_run_lately(threads) : threads;
  e->threads.most = e->threads.now = threads;
  attach_pool(e->threads, e->context, threads);
  if (with_encoder) {
    mtmd_context_params ep = mtmd->context_params_default();
    ep.use_gpu = gpu != 0;
    ep.print_timings = false;
    ep.n_threads = encoder_threads;
    e->threads.encoder = encoder_threads;
    ep.warmup = true;
    ep.image_min_tokens = kMinImageTokens;
    ep.image_max_tokens = kMaxImageTokens;
    e->encoder = mtmd->init_from_file(encoder_path, e->model, ep);
    if (e->encoder == nullptr) {
      write_error(err, err_size, "can't load %s", encoder_path);
      llama_free(e->context);
      free_pool(e->threads);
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
  if (e->encoder != nullptr) e->mtmd->free(e->encoder);
  llama_free(e->context);
  free_pool(e->threads);
  llama_model_free(e->model);
  delete e;
}

int32_t embedder_dim(const NativeEmbedder* e) { return e == nullptr ? 0 : e->out_width; }

int32_t embedder_pool_poll(const NativeEmbedder* e) {
  return e == nullptr ? -1 : e->threads.pool_poll;
}

int embedder_embed_texts(NativeEmbedder* e, const char* const* texts, const int32_t* lengths,
                         int32_t count, float* out, char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return encode_texts(e, texts, lengths, count, out, err, err_size); });
}

int embedder_embed_image(NativeEmbedder* e, const uint8_t* rgb, int32_t width, int32_t height,
                         float* out, char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return encode_image(e, rgb, width, height, out, err, err_size); });
}

int embedder_embed_audio(NativeEmbedder* e, const float* samples, std::size_t count, float* out,
                         char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return encode_audio(e, samples, count, out, err, err_size); });
}

int embedder_embed_text_rows(NativeEmbedder* e, const char* text, int32_t length, float* out,
                             char* err, std::size_t err_size) {
  return guarded(e, err, err_size,
                 [&] { return encode_text_rows(e, text, length, out, err, err_size); });
}

}  // extern "C"

}  // namespace quenzo
