/*
 * Parses the model, overwrites the declared type and shape of its first input, and serialises the
 * whole model again along with the names needed to feed it and fetch its outputs.
 */
#include "faces/runtime/onnx_graph.h"

#include <onnx/onnx_pb.h>

#include <limits>

namespace quenzo {

Result<OnnxGraph> fix_onnx_input(std::string_view model, const std::array<std::int64_t, 4>& shape) {
  onnx::ModelProto proto;
  // ParseFromArray takes an int length, so a larger size is refused before the cast could cut it
  // short.
  if (model.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !proto.ParseFromArray(model.data(), static_cast<int>(model.size())) || !proto.has_graph())
    return Error("it isn't an ONNX model");
  onnx::GraphProto* graph = proto.mutable_graph();
  if (graph->input_size() == 0) return Error("the model has no input");

  onnx::ValueInfoProto* input = graph->mutable_input(0);
  onnx::TypeProto_Tensor* tensor = input->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto_DataType_FLOAT);
  onnx::TensorShapeProto* dims = tensor->mutable_shape();
  // The old dimensions go first; otherwise the four new ones would be appended to them.
  dims->clear_dim();
  for (std::int64_t d : shape) dims->add_dim()->set_dim_value(d);

  OnnxGraph out;
  out.input = input->name();
  for (const auto& o : graph->output()) out.outputs.push_back(o.name());
  if (!proto.SerializeToString(&out.bytes)) return Error("it isn't an ONNX model");
  return out;
}

}  // namespace quenzo
