/*
 * Checks that fix_onnx_input gives a serialised model's first input a fixed float shape, reports
 * the input and output names, and refuses bytes it can't use.
 */
#include "faces/runtime/onnx_graph.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "tests/support/onnx_maker.h"

namespace quenzo {
namespace {

TEST(OnnxGraph, InputZeroIsFixedToFloatsOfTheShape) {
  auto graph = fix_onnx_input(testing::detector_onnx(), {1, 3, 640, 640});
  ASSERT_TRUE(graph) << graph.error().text();
  EXPECT_EQ(graph->input, "input");
  // Four outputs for each of three strides, listed in the graph's order; find_faces relies on
  // shapes rather than on these names.
  ASSERT_EQ(graph->outputs.size(), 12u);
  EXPECT_EQ(graph->outputs[0], "cls_8");
  EXPECT_EQ(graph->outputs[11], "kps_32");

  onnx::ModelProto proto;
  ASSERT_TRUE(proto.ParseFromString(graph->bytes));
  const auto& tensor = proto.graph().input(0).type().tensor_type();
  EXPECT_EQ(tensor.elem_type(), onnx::TensorProto_DataType_FLOAT);
  ASSERT_EQ(tensor.shape().dim_size(), 4);
  const std::int64_t expected[4] = {1, 3, 640, 640};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tensor.shape().dim(i).dim_value(), expected[i]);
    // In ONNX a dimension holds either a number or a symbolic name, so a name left here would mean
    // the size wasn't fixed.
    EXPECT_FALSE(tensor.shape().dim(i).has_dim_param());
  }
  // The rest of the graph is kept as it was.
  onnx::ModelProto original;
  ASSERT_TRUE(original.ParseFromString(testing::detector_onnx()));
  EXPECT_EQ(proto.graph().node_size(), original.graph().node_size());
  EXPECT_EQ(proto.graph().initializer_size(), original.graph().initializer_size());
}

TEST(OnnxGraph, RefusesWhatIsNotAModelWithAnInput) {
  auto garbage = fix_onnx_input("\xff\xff\xff\xff not protobuf", {1, 3, 112, 112});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().text(), "it isn't an ONNX model");

  // This one does parse as a model, so it gets past the first check and fails only because its
  // graph lists no input. The two cases need different messages.
  onnx::ModelProto empty;
  empty.mutable_graph()->set_name("empty");
  std::string bytes;
  empty.SerializeToString(&bytes);
  auto no_input = fix_onnx_input(bytes, {1, 3, 112, 112});
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error().text(), "the model has no input");
}

}  // namespace
}  // namespace quenzo
