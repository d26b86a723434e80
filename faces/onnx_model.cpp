/*
 * Forwards each operation on a network to the faces module through its table of calls, reached by
 * one shared module slot. load, open_runtime and set_onnx_threads may be the first to open the
 * module, so they check for failure; the other calls use the table after finding a non-null
 * network_, which proves that the module opened.
 */
#include "faces/onnx_model.h"

#include <utility>

#include "faces/runtime/face_runtime_calls.h"

namespace quenzo {

namespace {

ModuleSlot g_module{kFacesModule};

Result<const FaceRuntimeCalls*> runtime() {
  auto head = g_module.get();
  if (!head) return head.error();
  // The cast holds because ModuleHead is the first member of FaceRuntimeCalls, so both have the
  // same address.
  return reinterpret_cast<const FaceRuntimeCalls*>(*head);
}

// Only a loaded model has a network, so its module is open already.
const FaceRuntimeCalls& opened_runtime() { return **runtime(); }

}  // namespace

OnnxModel::OnnxModel() = default;

OnnxModel::OnnxModel(OnnxModel&& other) noexcept : network_(std::exchange(other.network_, nullptr)) {}

OnnxModel& OnnxModel::operator=(OnnxModel&& other) noexcept {
  // Without this test, moving a model onto itself would free its network and then keep the
  // dangling pointer.
  if (this != &other) {
    if (network_) opened_runtime().free_network(network_);
    network_ = std::exchange(other.network_, nullptr);
  }
  return *this;
}

OnnxModel::~OnnxModel() {
  if (network_) opened_runtime().free_network(network_);
}

Status OnnxModel::open_runtime() {
  auto calls = runtime();
  if (!calls) return calls.error();
  return {};
}

Result<OnnxModel> OnnxModel::load(std::string_view model, const std::array<std::int64_t, 4>& shape) {
  auto calls = runtime();
  if (!calls) return calls.error();
  auto network = (*calls)->load_network(model, shape);
  if (!network) return network.error();
  OnnxModel loaded;
  // From here the destructor frees the network; until then it is a bare pointer without an owner.
  loaded.network_ = *network;
  return loaded;
}

Status OnnxModel::warm_up() const {
  if (!network_) return Error("the network isn't loaded");
  std::vector<float> zeros(input_size(), 0.0f);
  // The outputs are ignored: what counts is whether the forward pass succeeds.
  return run(zeros, [](std::span<const TensorView>) { return Status(); });
}

Status OnnxModel::run(std::span<const float> input, const TensorUse& use) const {
  if (!network_) return Error("the network isn't loaded");
  return opened_runtime().run(*network_, input, use);
}

std::size_t OnnxModel::input_size() const { return network_ ? opened_runtime().input_size(*network_) : 0; }

std::chrono::nanoseconds OnnxModel::forward_time() const {
  return network_ ? opened_runtime().forward_time(*network_) : std::chrono::nanoseconds(0);
}

void set_onnx_threads(int threads) {
  if (auto calls = runtime()) (*calls)->set_threads(threads);
}

}  // namespace quenzo
