// OnnxModel: one ONNX network made runnable by the face runtime, shared
// read-only by any number of threads. The runtime (ONNX's protobuf classes,
// OpenCV's DNN module) lives in the faces module, libquenzo-faces.so beside
// the program, opened at the first load: a process that finds no faces
// never loads it. Runtime failures come back as its own error text; a faces
// module that cannot be opened as "can't open the faces module
// libquenzo-faces.so: {reason}".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "faces/runtime/tensor_view.h"

namespace quenzo {

class OnnxNetwork;  // the module's network

class OnnxModel {
 public:
  OnnxModel();  // not loaded: every run fails with "the network isn't loaded"
  OnnxModel(OnnxModel&& other) noexcept;
  OnnxModel& operator=(OnnxModel&& other) noexcept;
  ~OnnxModel();

  // The faces module, opened now when it is not yet; its error otherwise.
  static Status open_runtime();

  // Reads an ONNX file's bytes, fixes input 0 to 32-bit floats of `shape`
  // and builds the first network. Fails with "it isn't an ONNX model", "the
  // model has no input", the runtime's text, or the module's error.
  static Result<OnnxModel> load(std::string_view model, const std::array<std::int64_t, 4>& shape);

  // Runs the network once on zeros, so that a graph the runtime imports but
  // cannot run fails at loading rather than on the first picture.
  Status warm_up() const;

  // Runs the network on `input` (the element count of the fixed shape, as
  // 32-bit floats) and hands the outputs, in graph order, to `use`, whose
  // status is returned. Fails with the runtime's text, or with "the output
  // {} isn't 32-bit floats". Safe from several threads at once.
  Status run(std::span<const float> input, const TensorUse& use) const;

  std::size_t input_size() const;

  // Time spent inside the runtime's forward pass over all runs so far.
  std::chrono::nanoseconds forward_time() const;

 private:
  OnnxNetwork* network_ = nullptr;  // owned; freed through the module
};

// The runtime's own worker threads for the layers of one run, process-wide.
// Kept small: the callers run several pictures at once on their own threads.
// Opens the faces module; does nothing when it cannot be opened.
void set_onnx_threads(int threads);

}  // namespace quenzo
