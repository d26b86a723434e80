// The table of calls of the faces module (libquenzo-faces.so): the face
// networks' runtime, ONNX's protobuf classes and OpenCV's DNN module with
// what they load (BLAS, LAPACK), behind opaque networks. The module and the
// program are built from the same sources; the head's version changes
// whenever a call or a type it carries does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "faces/runtime/onnx_graph.h"
#include "faces/runtime/tensor_view.h"
#include "platform/modules/module.h"

namespace quenzo {

class OnnxNetwork;

struct FaceRuntimeCalls {
  ModuleHead head;
  // fix_onnx_input, then OnnxNetwork::import: the file's bytes to a network
  // (freed with free_network), or the graph's or the runtime's error.
  Result<OnnxNetwork*> (*load_network)(std::string_view model, const std::array<std::int64_t, 4>& shape);
  void (*free_network)(OnnxNetwork* network);
  Status (*run)(const OnnxNetwork& network, std::span<const float> input, const TensorUse& use);
  std::size_t (*input_size)(const OnnxNetwork& network);
  std::chrono::nanoseconds (*forward_time)(const OnnxNetwork& network);
  void (*set_threads)(int threads);
};

inline constexpr ModuleSpec kFacesModule{
    "faces module", "libquenzo-faces.so", "quenzo_face_runtime_calls",
    ModuleHead{1, sizeof(FaceRuntimeCalls),
               module_layout({sizeof(TensorView), sizeof(TensorUse), sizeof(OnnxGraph), sizeof(Error),
                              sizeof(Status), sizeof(Result<OnnxNetwork*>), sizeof(std::string)})}};

}  // namespace quenzo
