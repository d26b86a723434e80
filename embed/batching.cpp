// The batches and their runs (contract in batching.h).
#include "embed/batching.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenzo::native {

// Queues inputs in one of two llama batches and runs them into rows of unit length. add_token or
// add_row claims a slot, and embedder_mark_output then gives it its position and output flag. Both
// batches share next_pos and the counters in the NativeEmbedder, and embedder_decode resets them
// after each run. batch_sequences, which sets how many rows are written, is only read and zeroed
// here. The row batch needs ready_rows first.
void clear_batch(NativeEmbedder* e) {
  e->batch.n_tokens = 0;
  e->rows_batch.n_tokens = 0;
  e->batch_sequences = 0;
  e->batch_tokens = 0;
  e->next_pos = 0;
}

// Position and output flag stay unset until embedder_mark_output gets the returned index. A full
// batch is left unchanged.
int32_t add_token(NativeEmbedder* e, llama_token token, llama_seq_id seq) {
  llama_batch& b = e->batch;
  if (b.n_tokens >= e->token_limit) return -1;
  int32_t i = b.n_tokens++;
  b.token[i] = token;
  b.n_seq_id[i] = 1;
  b.seq_id[i][0] = seq;
  return i;
}

int32_t add_row(NativeEmbedder* e, const float* row) {
  llama_batch& b = e->rows_batch;
  if (b.n_tokens >= e->token_limit) return -1;
  int32_t i = b.n_tokens++;
  // The cast comes before the product so that it is computed in size_t; with in_width 4, row 2
  // starts at float 8.
  std::memcpy(b.embd + static_cast<std::size_t>(i) * e->in_width, row,
              sizeof(float) * static_cast<std::size_t>(e->in_width));
  b.n_seq_id[i] = 1;
  b.seq_id[i][0] = 0;
  return i;
}

// Takes the result of add_token or add_row directly: -1 changes no counter, so positions stay
// consecutive.
bool embedder_mark_output(NativeEmbedder* e, llama_batch& b, int32_t index) {
  if (index < 0) return false;
  b.pos[index] = e->next_pos;
  b.logits[index] = 1;
  e->next_pos++;
  e->batch_tokens++;
  return true;
}

bool embedder_decode(NativeEmbedder* e, llama_batch& b, float* out, char* err,
                     std::size_t size) {
  const int32_t sequences = e->batch_sequences;
  use_free_processors(e->threads, e->context, b.n_tokens, e->weights);
  int32_t r = llama_encode(e->context, b);
  bool ok = r == 0;
  if (!ok) write_error(err, size, "llama_process failed (%d)", r);
  // A failure at input 2 leaves rows 0 and 1 already written in out, so the return value decides
  // whether out may be used.
  for (int32_t i = 0; ok && i < sequences; ++i) {
    const float* v = llama_get_embeddings_seq(e->context, i);
    if (v == nullptr) {
      write_error(err, size, "no pooled embedding for input %d", i);
      ok = false;
      break;
    }
    float* row = out + static_cast<std::size_t>(i) * e->out_width;
    // Summed in doubles because float squares overflow early: 1e30 squared is 1e60, far above the
    // float maximum of about 3.4e38.
    double sum = 0.0;
    for (int32_t k = 0; k < e->out_width; ++k) sum += static_cast<double>(v[k]) * v[k];
    // Values that overflowed or are not numbers give no direction: a row of
    // them would poison every search the index answers.
    if (!std::isfinite(sum)) {
      write_error(err, size, "the engine gave a vector that is not a number for input %d", i);
      ok = false;
      break;
    }
    if (!(sum > 0.0)) {
      std::fill(row, row + e->out_width, 0.0f);
      continue;
    }
    // For the vector (3, 4) the sum is 25 and the scale 0.2, which gives (0.6, 0.8).
    const double inverse = 1.0 / std::sqrt(sum);
    const float scale = static_cast<float>(inverse);
    if (std::isfinite(scale)) {
      for (int32_t k = 0; k < e->out_width; ++k) row[k] = scale * v[k];
    } else {
      // So short that its inverse length is no float: divided in doubles.
      const double length = std::sqrt(sum);
      // A length of 1e-40, for example, has the inverse 1e40, which no float holds.
      for (int32_t k = 0; k < e->out_width; ++k) row[k] = static_cast<float>(v[k] / length);
    }
  }
  clear_batch(e);
  return ok;
}

bool ready_rows(NativeEmbedder* e, char* err, std::size_t size) {
  // The batch is made once and kept: if opening the table fails, a later call goes straight to
  // trying the table again.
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

// A failure part way keeps what was added: with room for three of five tokens, three rows are
// queued and next_pos has moved by three when it returns false.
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

}  // namespace quenzo::native
