/*
 * Runs one fixed graph on OpenCV networks kept in a pool. import builds the first network and
 * settles the output names; run borrows a network, feeds it, shows the outputs to the caller as
 * views and then returns it to the pool. The graph, shape and names stay unchanged after import,
 * so concurrent runs share them without locking, while the mutex guards the idle list and the time
 * counter is atomic.
 */
#include "faces/runtime/onnx_network.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <atomic>
#include <mutex>
#include <numeric>
#include <string>

namespace quenzo {

namespace {

// The runtime's exception text on one line, without trailing white space.
std::string runtime_text(const std::exception& e) {
  // For example, "bad layer\nConv\n" becomes "bad layer Conv".
  std::string t = e.what();
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t.empty() ? "the network runtime failed" : t;
}

void quiet_runtime_once() {
  // The runtime logs its failures itself; ours carry the same text.
  static std::once_flag once;
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

}  // namespace

struct OnnxNetwork::Impl {
  OnnxGraph graph;
  std::vector<int> shape;
  std::size_t input_size = 0;
  std::vector<cv::String> output_names;

  // Mutable because run is const for its callers yet has to change the pool and the counter.
  mutable std::mutex mutex;
  mutable std::vector<std::unique_ptr<cv::dnn::Net>> idle;  // networks not running now
  mutable std::atomic<std::int64_t> forward_ns{0};

  // Reads just the graph, which no longer changes after import, so several threads may build at
  // once. Exceptions become errors here.
  Result<std::unique_ptr<cv::dnn::Net>> build() const {
    try {
      auto net = std::make_unique<cv::dnn::Net>(
          cv::dnn::readNetFromONNX(graph.bytes.data(), graph.bytes.size()));
      if (net->empty()) return Error("the network runtime made an empty network");
      net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      return net;
    } catch (const std::exception& e) {
      return Error(runtime_text(e));
    }
  }

  // The lock ends before build, so a slow import does not hold up threads that borrow or give
  // back. The pool therefore grows to the largest number of runs that overlapped, and a network
  // leaves it for good when its run fails.
  Result<std::unique_ptr<cv::dnn::Net>> borrow() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto net = std::move(idle.back());
        idle.pop_back();
        return net;
      }
    }
    return build();
  }

  void give_back(std::unique_ptr<cv::dnn::Net> net) const {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(net));
  }
};

OnnxNetwork::OnnxNetwork() : impl_(std::make_unique<Impl>()) {}
OnnxNetwork::~OnnxNetwork() = default;

Result<std::unique_ptr<OnnxNetwork>> OnnxNetwork::import(OnnxGraph graph,
                                                         const std::array<std::int64_t, 4>& shape) {
  quiet_runtime_once();
  std::unique_ptr<OnnxNetwork> network(new OnnxNetwork());
  Impl* impl = network->impl_.get();
  impl->graph = std::move(graph);
  // The product starts at 1: a shape of {1, 3, 4, 5} gives 60 floats.
  impl->input_size = 1;
  for (std::int64_t d : shape) {
    impl->shape.push_back(static_cast<int>(d));
    impl->input_size *= static_cast<std::size_t>(d);
  }
  // Building now makes a graph that the runtime cannot import fail at loading, and the result
  // becomes the pool's first network.
  auto net = impl->build();
  if (!net) return net.error();
  try {
    // A graph that lists no outputs falls back on the layers whose results nothing else consumes.
    if (impl->graph.outputs.empty())
      impl->output_names = (*net)->getUnconnectedOutLayersNames();
    else
      impl->output_names.assign(impl->graph.outputs.begin(), impl->graph.outputs.end());
  } catch (const std::exception& e) {
    return Error(runtime_text(e));
  }
  impl->idle.push_back(std::move(*net));
  return network;
}

Status OnnxNetwork::run(std::span<const float> input, const TensorUse& use) const {
  // The blob below wraps the bare pointer and takes its extent from the shape, so a shorter input
  // would be read past its end.
  if (input.size() != impl_->input_size) return Error("the network's input has the wrong size");
  auto borrowed = impl_->borrow();
  if (!borrowed) return borrowed.error();
  std::unique_ptr<cv::dnn::Net> net = std::move(*borrowed);

  std::vector<cv::Mat> outputs;
  try {
    // The runtime copies the input blob, so the caller's buffer is only read.
    cv::Mat blob(static_cast<int>(impl_->shape.size()), impl_->shape.data(), CV_32F,
                 const_cast<float*>(input.data()));
    net->setInput(blob, impl_->graph.input);
    const auto start = std::chrono::steady_clock::now();
    net->forward(outputs, impl_->output_names);
    // Reached when forward returns normally, so failed runs add no time; overlapping runs each add
    // their own, and the sum can exceed the time that passed.
    impl_->forward_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start).count();
  } catch (const std::exception& e) {
    // A network that failed may hold half-made state: drop it, build anew later.
    return Error(runtime_text(e));
  }

  std::vector<TensorView> views;
  views.reserve(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const cv::Mat& m = outputs[i];
    const std::string_view name = i < impl_->output_names.size() ? std::string_view(impl_->output_names[i])
                                                                 : std::string_view();
    // The views need one unbroken block of floats. The forward pass itself succeeded, so the
    // network is still fit for the pool.
    if (m.depth() != CV_32F || !m.isContinuous()) {
      impl_->give_back(std::move(net));
      return Error("the output " + std::string(name) + " isn't 32-bit floats");
    }
    TensorView v;
    v.name = name;
    for (int d = 0; d < m.dims; ++d) v.shape.push_back(m.size[d]);
    v.values = std::span<const float>(m.ptr<float>(), m.total());
    views.push_back(std::move(v));
  }
  // The network is given back after use returns, because the output matrices may share its memory
  // and another thread's run could overwrite them.
  Status status = use(views);
  impl_->give_back(std::move(net));
  return status;
}

std::size_t OnnxNetwork::input_size() const { return impl_->input_size; }

std::chrono::nanoseconds OnnxNetwork::forward_time() const {
  return std::chrono::nanoseconds(impl_->forward_ns.load());
}

// Values below 1 become 1, since OpenCV reads a negative count as a request for its default.
void set_network_threads(int threads) { cv::setNumThreads(threads < 1 ? 1 : threads); }

}  // namespace quenzo
