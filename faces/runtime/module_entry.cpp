// The faces module's one exported call: its table over OnnxNetwork. Built
// into libquenzo-faces.so only.
#include "faces/runtime/face_runtime_calls.h"
#include "faces/runtime/onnx_graph.h"
#include "faces/runtime/onnx_network.h"

namespace {

using namespace quenzo;

// The entries fill FaceRuntimeCalls by position, so their order must follow its members. None of
// the lambdas captures anything, which lets each convert to a plain function pointer.
const FaceRuntimeCalls kCalls{
    kFacesModule.head,
    [](std::string_view model, const std::array<std::int64_t, 4>& shape) -> Result<OnnxNetwork*> {
      auto graph = fix_onnx_input(model, shape);
      if (!graph) return graph.error();
      auto network = OnnxNetwork::import(std::move(*graph), shape);
      if (!network) return network.error();
      // Ownership leaves as a raw pointer and comes back through the next entry, so the module
      // that allocated the network also deletes it.
      return network->release();
    },
    [](OnnxNetwork* network) { delete network; },
    [](const OnnxNetwork& network, std::span<const float> input, const TensorUse& use) {
      return network.run(input, use);
    },
    [](const OnnxNetwork& network) { return network.input_size(); },
    [](const OnnxNetwork& network) { return network.forward_time(); },
    [](int threads) { set_network_threads(threads); },
};

}  // namespace

// C linkage keeps the symbol's name exactly as kFacesModule spells it.
extern "C" __attribute__((visibility("default"))) const quenzo::ModuleHead* quenzo_face_runtime_calls() {
  return &kCalls.head;
}
