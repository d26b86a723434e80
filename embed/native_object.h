// The inside of a NativeEmbedder, shared by the units that make up the native
// adapter (its C interface in native_embedder.h): batching.h fills and runs
// the object's batches, text_encoder.h and media_encoder.h turn inputs into
// them, thread_pool.h keeps its CPU threads, and native_embedder.cpp makes,
// frees and guards the object. The object owns every handle below and is used
// by one thread at a time. Failures are written with write_error into the
// caller's buffer; nothing here throws on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "embed/encoder_library.h"
#include "embed/gguf_facts.h"
#include "embed/native_embedder.h"
#include "embed/thread_pool.h"
#include "llama.h"

namespace quenzo {

namespace native {

// The engine's limits, each a fixed value of the adapter's definition, not a
// tuning: changing one changes what the engine gives.
// The defined most sequences of one context, and of one batch of texts.
constexpr int32_t kMaxSequences = 16;
// The defined least image tokens the picture encoder makes of a picture.
constexpr int kMinImageTokens = 1;
// The defined most image tokens the picture encoder makes of a picture.
constexpr int kMaxImageTokens = 1120;
// The defined most seconds of one sound that are embedded; the rest is left.
constexpr std::size_t kMaxSoundSeconds = 30;

// Writes the formatted message into err (cut to fit, always terminated) when
// err is not null and size is above 0.
void write_error(char* err, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace native

struct NativeEmbedder {
  llama_model* model = nullptr;
  llama_context* context = nullptr;
  mtmd_context* encoder = nullptr;  // none for a text-only engine
  const native::EncoderCalls* mtmd = nullptr;  // the encoder's library, with an encoder
  native::EngineThreads threads;    // the context's CPU threads and how many a run takes
  uint64_t weights = 0;             // the text model's parameters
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
  native::TokenRows token_rows;
  native::PictureLimit picture_limit;
  std::vector<llama_token> tokens;  // scratch for tokenizing
};

}  // namespace quenzo
