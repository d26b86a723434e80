// The two batches of a NativeEmbedder and the runs that empty them: token
// entries for texts, embedding rows for pictures, sound and the text-rows
// path, each sequence one input with its own pooled vector. Entries are
// added to the open sequence at `next_pos`; a run writes one unit-length row
// (all zeros for a zero vector) per queued sequence, fails when a pooled
// vector is not all numbers, and clears the batch either way. Used by the object's one thread; failures return false (or -1)
// with the message in the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "embed/native_object.h"

namespace quenzo::native {

// Empties both batches and their counters.
void clear_batch(NativeEmbedder* e);

// Adds one token entry to sequence seq; -1 when the batch is full.
int32_t add_token(NativeEmbedder* e, llama_token token, llama_seq_id seq);

// Adds one embedding row (in_width floats) to sequence 0 of the row batch;
// -1 when full.
int32_t add_row(NativeEmbedder* e, const float* row);

// Sets the entry's position and output mark; a negative index (a full batch)
// fails.
bool embedder_mark_output(NativeEmbedder* e, llama_batch& b, int32_t index);

// Runs the queued batch b and writes one row per sequence into out
// (batch_sequences * out_width floats). Failures: "llama_process failed
// (%d)", "no pooled embedding for input %d".
bool embedder_decode(NativeEmbedder* e, llama_batch& b, float* out, char* err,
                     std::size_t size);

// Makes the row batch and opens the token table on the first call that
// needs them. Failure: "can't read the token table of %s".
bool ready_rows(NativeEmbedder* e, char* err, std::size_t size);

// Adds the scaled token-table rows of tokens to the open row sequence (after
// ready_rows). Failures: "can't read the token table of %s", "the input
// doesn't fit the batch".
bool add_token_rows(NativeEmbedder* e, const llama_token* tokens, std::size_t n, char* err,
                    std::size_t size);

}  // namespace quenzo::native
