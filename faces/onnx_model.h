// OnnxModel: one ONNX network made runnable by the runtime (OpenCV's DNN
// module), shared read-only by any number of threads. The runtime's networks
// are not safe to run from two threads at once, so the model keeps a pool of
// them built from the same fixed graph: each run borrows one for itself and
// gives it back, building another when all are busy. The only file that
// knows the runtime is onnx_model.cpp; runtime failures come back as its own
// error text, never as exceptions.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "faces/onnx_graph.h"

namespace quenzo {

// One output of a run, valid only inside the callback it is passed to.
struct TensorView {
  std::string_view name;
  std::vector<std::int64_t> shape;
  std::span<const float> values;
};

using TensorUse = std::function<Status(std::span<const TensorView> outputs)>;

class OnnxModel {
 public:
  OnnxModel();  // not loaded: every run fails with "the network isn't loaded"
  OnnxModel(OnnxModel&&) noexcept;
  OnnxModel& operator=(OnnxModel&&) noexcept;
  ~OnnxModel();

  // Builds the first network from a graph whose input 0 is fixed to `shape`.
  // Fails with the runtime's text when it cannot import the graph.
  static Result<OnnxModel> import(OnnxGraph graph, const std::array<std::int64_t, 4>& shape);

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
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The runtime's own worker threads for the layers of one run, process-wide.
// Kept small: the callers run several pictures at once on their own threads.
void set_onnx_threads(int threads);

}  // namespace quenzo
