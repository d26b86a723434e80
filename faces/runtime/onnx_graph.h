// Reading an ONNX file's graph with ONNX's own protobuf classes, to fix input
// 0 to 32-bit floats of a given shape before the runtime sees it (the
// runtime folds shape arithmetic only for static inputs) and to learn the
// graph's input and output names. Pure function, any thread.
// Fails with "it isn't an ONNX model" or "the model has no input".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzo {

struct OnnxGraph {
  std::string bytes;                 // the model again, with input 0 fixed
  std::string input;                 // name of input 0
  std::vector<std::string> outputs;  // graph output names, in graph order
};

Result<OnnxGraph> fix_onnx_input(std::string_view model, const std::array<std::int64_t, 4>& shape);

}  // namespace quenzo
