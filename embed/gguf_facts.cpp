// Facts read from the GGUF files (contract in gguf_facts.h).
#include "embed/gguf_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "gguf.h"

namespace quenzo::native {
namespace {

// Reads GGUF metadata through ggml and fetches token rows straight from the file, without loading
// the tensor data. TokenRows::open finds the token table and keeps its place, its type and a
// descriptor; row then reads, converts and scales a row on first use and serves it from cache_
// afterwards. read_picture_limit keeps no state and uses gguf_u32, which gives the fallback when a
// key is missing or isn't a uint32.
uint32_t gguf_u32(const gguf_context* g, const char* key, uint32_t fallback) {
  int64_t id = gguf_find_key(g, key);
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_UINT32) return fallback;
  return gguf_get_val_u32(g, id);
}

}  // namespace

TokenRows::~TokenRows() {
  if (fd_ >= 0) close(fd_);
}

bool TokenRows::open(const std::string& path, int32_t width, float scale) {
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
      // The tensor's offset counts from the start of the data section, so that start is added to
      // get a file position.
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

const float* TokenRows::row(llama_token token) {
  auto it = cache_.find(token);
  if (it != cache_.end()) return it->second.data();
  // Keeps the read inside the table, and refuses every token while no table has been found, as
  // rows_ is then 0.
  if (token < 0 || token >= rows_) return nullptr;
  std::vector<uint8_t> raw(row_bytes_);
  off_t at = static_cast<off_t>(offset_ + static_cast<std::size_t>(token) * row_bytes_);
  // A short read counts as a failure and isn't cached, so a later call tries again.
  if (pread(fd_, raw.data(), raw.size(), at) != static_cast<ssize_t>(raw.size())) return nullptr;
  std::vector<float> values(static_cast<std::size_t>(width_));
  if (type_ == GGML_TYPE_F32) {
    std::memcpy(values.data(), raw.data(), values.size() * sizeof(float));
  } else {
    ggml_get_type_traits(type_)->to_float(raw.data(), values.data(), width_);
  }
  for (float& v : values) v = v * scale_;
  // A rehash moves neither the map's elements nor the vectors' floats, so pointers handed out
  // earlier stay valid.
  return cache_.emplace(token, std::move(values)).first->second.data();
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
    // A missing patch size reads as 0 and leaves the limit unknown, while a missing merge factor
    // counts as 3: patch 16 then gives a cell of 48 pixels.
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

}  // namespace quenzo::native
