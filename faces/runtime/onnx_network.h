// OnnxNetwork: one ONNX network made runnable by OpenCV's DNN module, shared
// read-only by any number of threads. The runtime's networks are not safe to
// run from two threads at once, so it keeps a pool of them built from the
// same fixed graph: each run borrows one for itself and gives it back,
// building another when all are busy. The only file that knows the runtime
// is onnx_network.cpp; runtime failures come back as its own error text,
// never as exceptions. Lives in the faces module; the program reaches it
// through OnnxModel.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "faces/runtime/onnx_graph.h"
#include "faces/runtime/tensor_view.h"

namespace quenzo {

class OnnxNetwork {
 public:
  ~OnnxNetwork();
  // Builds the first network from a graph whose input 0 is fixed to `shape`.
  static Result<std::unique_ptr<OnnxNetwork>> import(OnnxGraph graph,
                                                     const std::array<std::int64_t, 4>& shape);
  // Runs on `input` (the element count of the fixed shape) and hands the
  // outputs, in graph order, to `use`, whose status is returned. Fails with
  // the runtime's text, or "the output {} isn't 32-bit floats". Any thread.
  Status run(std::span<const float> input, const TensorUse& use) const;
  std::size_t input_size() const;
  std::chrono::nanoseconds forward_time() const;  // inside the runtime, over all runs

 private:
  OnnxNetwork();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The runtime's own worker threads for the layers of one run, process-wide.
void set_network_threads(int threads);

}  // namespace quenzo
