// Texts through the engine (contract in text_encoder.h).
#include "embed/text_encoder.h"

#include <algorithm>
#include <limits>

#include "embed/batching.h"

namespace quenzo::native {

bool embedder_tokenize(NativeEmbedder* e, const char* text, int32_t length, char* err,
                       std::size_t size) {
  auto& out = e->tokens;
  if (length < 0) length = 0;
  // The first guess at the room is one token per byte plus eight, so a 5-byte text gets 13 slots.
  out.resize(static_cast<std::size_t>(length) + 8);
  int32_t room = static_cast<int32_t>(std::min<std::size_t>(out.size(), INT32_MAX));
  int32_t n = llama_tokenize(e->vocab, text, length, out.data(), room, true, true);
  // A negative count is the room needed with its sign turned: -20 makes the vector 20 long and the
  // second call fills it. The smallest int32_t has no positive counterpart, so it skips the retry
  // and fails below.
  if (n < 0 && n != std::numeric_limits<int32_t>::min()) {
    out.resize(static_cast<std::size_t>(-static_cast<int64_t>(n)));
    n = llama_tokenize(e->vocab, text, length, out.data(), -n, true, true);
  }
  if (n < 0) {
    write_error(err, size, "can't tokenize the text (%d)", n);
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  // With a limit of 512, a text of 600 tokens keeps its first 511 and gets end-of-sequence as the
  // 512th.
  if (n > e->token_limit) {
    out.resize(static_cast<std::size_t>(e->token_limit - 1));
    out.push_back(llama_vocab_eos(e->vocab));
  }
  return true;
}

int encode_texts(NativeEmbedder* e, const char* const* texts, const int32_t* lengths,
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
    // A text is never split over two runs: when it doesn't fit, the queued ones run first. Since
    // the tokenizer cuts every text to token_limit, one alone fits an empty batch.
    if (e->batch_sequences == kMaxSequences || n + e->batch_tokens > e->token_limit) {
      // Read before the run, so the step through out doesn't depend on what the run leaves in the
      // counter.
      const int32_t queued = e->batch_sequences;
      if (!embedder_decode(e, e->batch, out + written * e->out_width, err, err_size)) return -1;
      written += static_cast<std::size_t>(queued);
    }
    const llama_seq_id seq = e->batch_sequences++;
    // Positions start again at 0 for each text, since each is a sequence of its own.
    e->next_pos = 0;
    for (llama_token token : e->tokens) {
      if (!embedder_mark_output(e, e->batch, add_token(e, token, seq))) {
        write_error(err, err_size, "batch full");
        clear_batch(e);
        return -1;
      }
    }
  }
  // Runs what the loop left queued; with a count of 0 nothing runs and the result is 0.
  if (e->batch_sequences > 0 &&
      !embedder_decode(e, e->batch, out + written * e->out_width, err, err_size)) {
    return -1;
  }
  return 0;
}

int encode_text_rows(NativeEmbedder* e, const char* text, int32_t length, float* out,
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

}  // namespace quenzo::native
