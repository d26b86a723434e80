// What the adapter reads from the model files themselves, beside llama.cpp's
// loading: the rows of the text model's token table (so a media sequence,
// which must be all embedding rows, sees its text tokens as the token path
// does) and the picture encoder's position-table limit (an index past it
// aborts inside the encoder). A TokenRows is owned and used by one engine's
// thread; read_picture_limit is safe from any thread. An unreadable file or
// a missing tensor gives "not open" or no limit, never an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ggml.h"
#include "llama.h"

namespace quenzo::native {

// Rows of the model's token table, read from the GGUF file on demand and
// scaled as the model scales token input. Holds the file open while it lives.
class TokenRows {
 public:
  TokenRows() = default;
  TokenRows(const TokenRows&) = delete;
  TokenRows& operator=(const TokenRows&) = delete;
  ~TokenRows();

  // Opens the table of the model at path, whose rows must be `width` floats
  // wide; false when the file, the tensor or its type cannot serve.
  bool open(const std::string& path, int32_t width, float scale);

  bool is_open() const { return fd_ >= 0; }

  // The scaled row of one token, or null when it cannot be read. The row
  // stays valid while the object lives.
  const float* row(llama_token token);

 private:
  int fd_ = -1;
  ggml_type type_ = GGML_TYPE_F32;
  std::size_t offset_ = 0;     // file offset of row 0
  std::size_t row_bytes_ = 0;  // bytes of one stored row
  int64_t rows_ = 0;           // vocabulary size
  int32_t width_ = 0;
  float scale_ = 1.0f;
  std::unordered_map<llama_token, std::vector<float>> cache_;
};

// What the picture encoder's learned position table allows: patches along one
// side of the resized picture index it, and an index past its end aborts.
struct PictureLimit {
  int32_t cell = 0;            // patch side times the merge factor, pixels
  int32_t patch = 0;           // patch side, pixels
  int64_t position_table = 0;  // entries per axis; 0 = no limit known
};

// The limit of the encoder file's picture encoder; no limit known for a file
// that cannot be read or another kind of encoder.
PictureLimit read_picture_limit(const char* encoder_path);

}  // namespace quenzo::native
