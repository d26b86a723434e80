// Tiny generative model (contract in tiny_chat_model.h). The key and tensor
// set is exactly what the pinned llama.cpp asks of the "llama" architecture:
// it rejects unknown tensors, so nothing beyond it is written. The output
// matrix is tied to the token table (no output.weight), and with the layers
// adding nothing the logits after token c are e_j . norm(e_c): the chain
// "l" -> "o" -> "k" -> end is laid into the table along three axes,
// each next row longer along the current one than the current row itself.
#include "tests/support/tiny_chat_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ggml.h"
#include "gguf.h"
#include "tests/support/gguf_writer.h"

namespace quenzo::testing {
namespace {

constexpr int64_t kWidth = 64;
constexpr int64_t kLayers = 2;
constexpr int64_t kHeads = 2;
constexpr int64_t kFeedForward = 128;

Vocabulary chat_vocabulary() {
  return gemma_vocabulary({"<start_of_turn>", "<end_of_turn>"}, "abcdefghijklmnopqrstuvwxyz0123456789.,:;!?'-()[]");
}

void write_keys(gguf_context* g, const Vocabulary& vocab) {
  const std::string a = "llama";
  auto u32 = [&](const std::string& k, uint32_t v) { gguf_set_val_u32(g, k.c_str(), v); };
  gguf_set_val_str(g, "general.architecture", a.c_str());
  gguf_set_val_str(g, "general.name", "tiny chat model");
  u32("general.file_type", 0);
  u32(a + ".context_length", 8192);
  u32(a + ".embedding_length", kWidth);
  u32(a + ".block_count", kLayers);
  u32(a + ".feed_forward_length", kFeedForward);
  u32(a + ".attention.head_count", kHeads);
  u32(a + ".attention.head_count_kv", kHeads);
  u32(a + ".rope.dimension_count", kWidth / kHeads);
  u32(a + ".vocab_size", static_cast<uint32_t>(vocab.tokens.size()));
  gguf_set_val_f32(g, (a + ".attention.layer_norm_rms_epsilon").c_str(), 1e-5f);
  gguf_set_val_f32(g, (a + ".rope.freq_base").c_str(), 10000.0f);

  write_gemma_tokenizer(g, vocab, false);
}

int64_t token_id(const Vocabulary& vocab, const std::string& token) {
  for (std::size_t i = 0; i < vocab.tokens.size(); ++i)
    if (vocab.tokens[i] == token) return static_cast<int64_t>(i);
  return 0;
}

// Rows near zero but for the chain: "l" b0 (the prompt's last token: the
// program drops the file's final line break, so it ends in "model"); "o"
// 3 b0 + b1 (3 > 1 after "l"); "k" 14 b1 + b2 (14 > 10 after "o"); end 250 b2
// (250 > 197 after "k"). Margins of 10 to 30 logits before the temperature.
void lay_chain(float* table, const Vocabulary& vocab) {
  auto row = [&](const std::string& token) { return table + token_id(vocab, token) * kWidth; };
  float* first = row("l");
  float* o = row("o");
  float* k = row("k");
  float* end = row("<eos>");
  for (float* r : {first, o, k, end}) std::fill(r, r + kWidth, 0.0f);
  first[0] = 1.0f;
  o[0] = 3.0f;
  o[1] = 1.0f;
  k[1] = 14.0f;
  k[2] = 1.0f;
  end[2] = 250.0f;
}

}  // namespace

Result<std::filesystem::path> write_tiny_chat_model(const std::filesystem::path& file,
                                                    const TinyChatModelOptions& options) {
  const Vocabulary vocab = chat_vocabulary();
  const auto n_vocab = static_cast<int64_t>(vocab.tokens.size());
  GgufWriter w(std::size_t{8} << 20, options.seed);
  write_keys(w.gguf(), vocab);
  // Norm weights of exactly 1, so the layers pass values through unchanged.
  auto one = [&](const std::string& name) { w.tensor(name, {kWidth}, 0.0f, 1.0f); };

  lay_chain(w.tensor("token_embd.weight", {kWidth, n_vocab}, 0.01f), vocab);
  one("output_norm.weight");
  for (int64_t i = 0; i < kLayers; ++i) {
    const std::string b = "blk." + std::to_string(i) + ".";
    one(b + "attn_norm.weight");
    w.tensor(b + "attn_q.weight", {kWidth, kWidth}, 0.1f);
    w.tensor(b + "attn_k.weight", {kWidth, kWidth}, 0.1f);
    w.tensor(b + "attn_v.weight", {kWidth, kWidth}, 0.1f);
    w.tensor(b + "attn_output.weight", {kWidth, kWidth}, 0.0f);
    one(b + "ffn_norm.weight");
    w.tensor(b + "ffn_gate.weight", {kWidth, kFeedForward}, 0.1f);
    w.tensor(b + "ffn_up.weight", {kWidth, kFeedForward}, 0.1f);
    w.tensor(b + "ffn_down.weight", {kFeedForward, kWidth}, 0.0f);
  }
  if (!gguf_write_to_file(w.gguf(), file.c_str(), false)) {
    return Error("can't write " + file.string());
  }
  std::error_code ec;
  if (options.size > std::filesystem::file_size(file, ec) && !ec) {
    std::filesystem::resize_file(file, options.size, ec);
  }
  if (ec) return Error("can't size " + file.string()).because(ec.message());
  return file;
}

}  // namespace quenzo::testing
