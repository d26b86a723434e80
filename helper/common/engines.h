// Opening the embedding engine for a worker command: the model files in the
// models folder, the encoder unless text-only, threads and back-ends at their
// defaults. gpu_wanted reads the device setting ("cpu", "gpu", or anything
// else to follow the measured speed record). Engine loading errors are passed
// on unchanged; the caller owns the returned engine.
#pragma once

#include <string>

#include "base/error.h"
#include "embed/embedder.h"

namespace quenzo {

Result<Embedder> open_embedder(bool text_only, bool gpu);
bool gpu_wanted(const std::string& device);

}  // namespace quenzo
