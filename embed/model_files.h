// The names of the embedding model's two files in the models folder, for the
// engine that loads them and for the application that looks for them.
#pragma once

namespace quenzo {

inline constexpr const char* kModelFile = "embeddinggemma-2-Q8_0.gguf";
inline constexpr const char* kEncoderFile = "mmproj-embeddinggemma-2-Q8_0.gguf";

}  // namespace quenzo
