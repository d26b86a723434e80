// Texts into vectors: each text tokenized (cut to token_limit tokens ending
// in end-of-sequence) and packed with others into one batch of token entries,
// kMaxSequences texts and token_limit tokens at most per run; and one text
// through the embedding-row path that pictures and sound take, for checks.
// Used by the object's one thread; -1 (or false) on failure with the message
// in the caller's buffer, the batch cleared and the object still usable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "embed/native_object.h"

namespace quenzo::native {

// Tokenizes one text of `length` bytes into e->tokens, cut to token_limit
// tokens ending in end-of-sequence. Failure: "can't tokenize the text (%d)".
bool embedder_tokenize(NativeEmbedder* e, const char* text, int32_t length, char* err,
                       std::size_t size);

// One row per text into out, in order (embedder_embed_texts). A null text
// counts as empty. Failure texts: the tokenizer's, "batch full", or a run's.
int encode_texts(NativeEmbedder* e, const char* const* texts, const int32_t* lengths,
                 int32_t count, float* out, char* err, std::size_t err_size);

// One text as scaled token-table rows (embedder_embed_text_rows).
int encode_text_rows(NativeEmbedder* e, const char* text, int32_t length, float* out,
                     char* err, std::size_t err_size);

}  // namespace quenzo::native
