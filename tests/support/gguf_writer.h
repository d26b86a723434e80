// The pieces the tiny GGUF model makers share: a splitmix64 stream per
// (seed, tensor name), so the files are byte-identical everywhere; a writer
// of keys and random tensors over ggml's gguf API; a SentencePiece-style
// vocabulary that refuses repeated strings (they abort llama.cpp's loader),
// and Gemma's layout of one with its tokenizer keys.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace quenzo::testing {

// splitmix64: a fixed stream per (seed, tensor name), independent of the
// standard library, so the files are byte-identical everywhere.
struct Stream {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  float uniform() {  // in [-1, 1)
    return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0);
  }
};

inline uint64_t name_hash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

class GgufWriter {
 public:
  GgufWriter(std::size_t bytes, uint32_t seed) : seed_(seed) {
    ggml_init_params p{bytes, nullptr, false};
    ctx_ = ggml_init(p);
    gguf_ = gguf_init_empty();
  }
  ~GgufWriter() {
    gguf_free(gguf_);
    ggml_free(ctx_);
  }
  GgufWriter(const GgufWriter&) = delete;
  GgufWriter& operator=(const GgufWriter&) = delete;

  gguf_context* gguf() { return gguf_; }

  void u32(const std::string& k, uint32_t v) { gguf_set_val_u32(gguf_, k.c_str(), v); }
  void i32(const std::string& k, int32_t v) { gguf_set_val_i32(gguf_, k.c_str(), v); }
  void f32(const std::string& k, float v) { gguf_set_val_f32(gguf_, k.c_str(), v); }
  void flag(const std::string& k, bool v) { gguf_set_val_bool(gguf_, k.c_str(), v); }
  void str(const std::string& k, const std::string& v) {
    gguf_set_val_str(gguf_, k.c_str(), v.c_str());
  }
  void f32s(const std::string& k, const std::vector<float>& v) {
    gguf_set_arr_data(gguf_, k.c_str(), GGUF_TYPE_FLOAT32, v.data(), v.size());
  }
  void i32s(const std::string& k, const std::vector<int32_t>& v) {
    gguf_set_arr_data(gguf_, k.c_str(), GGUF_TYPE_INT32, v.data(), v.size());
  }
  void strs(const std::string& k, const std::vector<std::string>& v) {
    std::vector<const char*> p;
    for (const auto& s : v) p.push_back(s.c_str());
    gguf_set_arr_str(gguf_, k.c_str(), p.data(), p.size());
  }

  // A tensor of random values centre + spread * [-1, 1), stored as type.
  // For F32 the values stay writable (returned) until the file is written.
  float* tensor(const std::string& name, std::vector<int64_t> ne, float spread, float centre = 0.0f,
              ggml_type type = GGML_TYPE_F32) {
    while (ne.size() < 4) ne.push_back(1);
    const int64_t n = ne[0] * ne[1] * ne[2] * ne[3];
    std::vector<float> v(static_cast<std::size_t>(n));
    Stream s{name_hash(name) ^ (uint64_t{seed_} << 32)};
    for (float& x : v) x = centre + spread * s.uniform();
    ggml_tensor* t = ggml_new_tensor_4d(ctx_, type, ne[0], ne[1], ne[2], ne[3]);
    if (type == GGML_TYPE_F32) {
      std::memcpy(t->data, v.data(), v.size() * sizeof(float));
    } else {
      ggml_quantize_chunk(type, v.data(), t->data, 0, n / ne[0], ne[0], nullptr);
    }
    ggml_set_name(t, name.c_str());
    gguf_add_tensor(gguf_, t);
    return type == GGML_TYPE_F32 ? static_cast<float*>(t->data) : nullptr;
  }
  // A norm weight: values near 1, as stored by the converters.
  void norm(const std::string& name, int64_t n) { tensor(name, {n}, 0.05f, 1.0f); }

  bool write(const std::filesystem::path& file) const {
    return gguf_write_to_file(gguf_, file.c_str(), false);
  }

 private:
  uint32_t seed_;
  ggml_context* ctx_ = nullptr;
  gguf_context* gguf_ = nullptr;
};

struct Vocabulary {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<int32_t> types;
  std::set<std::string> seen;

  void add(const std::string& t, float score, int32_t type) {
    if (!seen.insert(t).second) return;  // duplicate strings abort the loader
    tokens.push_back(t);
    scores.push_back(score);
    types.push_back(type);
  }
};

// U+2581, SentencePiece's mark of a word's start.
inline const std::string kWordMark = "\xE2\x96\x81";

// Gemma's layout of a vocabulary: <pad>, <eos>, <bos> and <unk> as ids 0 to
// 3 (write_gemma_tokenizer names them so), then the model's own special
// tokens, byte fallback <0x00> to <0xFF>, the word mark alone, and each of
// chars alone and after the mark.
inline Vocabulary gemma_vocabulary(std::initializer_list<const char*> specials, const std::string& chars) {
  Vocabulary v;
  v.add("<pad>", 0, 3);
  v.add("<eos>", 0, 3);
  v.add("<bos>", 0, 3);
  v.add("<unk>", 0, 2);
  for (const char* s : specials) v.add(s, 0, 3);
  char hex[8];
  for (int b = 0; b < 256; ++b) {
    std::snprintf(hex, sizeof hex, "<0x%02X>", b);
    v.add(hex, 0, 6);
  }
  v.add(kWordMark, -3, 1);
  for (char c : chars) v.add(std::string(1, c), -3, 1);
  for (char c : chars) v.add(kWordMark + c, -2, 1);
  return v;
}

// The tokenizer keys of a gemma_vocabulary: SentencePiece ("llama"), its
// four ids, <bos> put first and no space prefix; <eos> put last as asked.
inline void write_gemma_tokenizer(gguf_context* g, const Vocabulary& vocab, bool add_eos) {
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  gguf_set_val_str(g, "tokenizer.ggml.pre", "default");
  std::vector<const char*> names;
  for (const auto& t : vocab.tokens) names.push_back(t.c_str());
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", names.data(), names.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(), vocab.scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 2);
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 1);
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 3);
  gguf_set_val_u32(g, "tokenizer.ggml.padding_token_id", 0);
  gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", add_eos);
  gguf_set_val_bool(g, "tokenizer.ggml.add_space_prefix", false);
}

}  // namespace quenzo::testing
