// The picture and sound encoders' library (llama.cpp's multimodal library),
// opened at the first engine made with encoders rather than linked: a text
// search never needs it, and loading it costs every start its relocations
// and its static initialisers. It is opened from the folder of the loaded
// engine library, since it is built with that one and links it, and its
// calls are looked up into one table. Failure: "can't open the picture and
// sound encoders' library libmtmd.so.0" because the loader's reason, or
// because "{path} lacks a call" (another version).
#pragma once

#include "base/error.h"
#include "mtmd-helper.h"
#include "mtmd.h"

namespace quenzo::native {

struct EncoderCalls {
  decltype(&::mtmd_helper_log_set) helper_log_set;
  decltype(&::mtmd_context_params_default) context_params_default;
  decltype(&::mtmd_init_from_file) init_from_file;
  decltype(&::mtmd_free) free;
  decltype(&::mtmd_support_vision) support_vision;
  decltype(&::mtmd_support_audio) support_audio;
  decltype(&::mtmd_get_audio_sample_rate) get_audio_sample_rate;
  decltype(&::mtmd_default_marker) default_marker;
  decltype(&::mtmd_bitmap_init) bitmap_init;
  decltype(&::mtmd_bitmap_init_from_audio) bitmap_init_from_audio;
  decltype(&::mtmd_bitmap_free) bitmap_free;
  decltype(&::mtmd_input_chunks_init) input_chunks_init;
  decltype(&::mtmd_input_chunks_size) input_chunks_size;
  decltype(&::mtmd_input_chunks_get) input_chunks_get;
  decltype(&::mtmd_input_chunks_free) input_chunks_free;
  decltype(&::mtmd_input_chunk_get_type) input_chunk_get_type;
  decltype(&::mtmd_input_chunk_get_tokens_text) input_chunk_get_tokens_text;
  decltype(&::mtmd_input_chunk_get_n_tokens) input_chunk_get_n_tokens;
  decltype(&::mtmd_tokenize) tokenize;
  decltype(&::mtmd_encode_chunk) encode_chunk;
  decltype(&::mtmd_get_output_embd) get_output_embd;
};

// The library's calls, opened once per process (any thread); its messages
// go to log_callback from then on.
Result<const EncoderCalls*> encoder_library(ggml_log_callback log_callback);

}  // namespace quenzo::native
