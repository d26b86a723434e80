/*
 * Builds two small ONNX graphs node by node and serialises them, with weights computed so that the
 * outputs can be worked out by hand from the input's colours. The helpers at the top append
 * tensors, nodes and attributes to a graph; nodes are joined only by name, so each input must
 * match an earlier output, an initializer or a graph input exactly. The detector makes one
 * convolution branch for each output and stride, while the recogniser is a colour average followed
 * by one matrix product. Nothing is checked here beyond serialising, which is what lets the broken
 * variants be written at all.
 */
#include "tests/support/onnx_maker.h"

#include <onnx/onnx_pb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>

namespace quenzo::testing {

namespace {

using Dims = std::vector<std::int64_t>;

// The values are laid out row by row with the last dimension running fastest, and their number
// must be the product of dims.
void add_initializer(onnx::GraphProto& g, const std::string& name, const Dims& dims,
                     const std::vector<float>& values) {
  onnx::TensorProto* t = g.add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto_DataType_FLOAT);
  for (auto d : dims) t->add_dims(d);
  for (float v : values) t->add_float_data(v);
}

// Reshape takes its target as an int64 tensor input, not as an attribute, so the shape is stored
// as a one-dimensional initializer.
void add_shape_initializer(onnx::GraphProto& g, const std::string& name, const Dims& values) {
  onnx::TensorProto* t = g.add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto_DataType_INT64);
  t->add_dims(static_cast<std::int64_t>(values.size()));
  for (auto v : values) t->add_int64_data(v);
}

// The node's name comes from its output, so unique output names give unique node names. The
// returned pointer belongs to the graph and serves for adding attributes.
onnx::NodeProto* add_node(onnx::GraphProto& g, const std::string& op, std::initializer_list<std::string> in,
                          const std::string& out) {
  onnx::NodeProto* n = g.add_node();
  n->set_op_type(op);
  n->set_name(out + "_node");
  for (const auto& i : in) n->add_input(i);
  n->add_output(out);
  return n;
}

void add_ints(onnx::NodeProto* n, const std::string& name, const Dims& values) {
  onnx::AttributeProto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto_AttributeType_INTS);
  for (auto v : values) a->add_ints(v);
}

void add_int(onnx::NodeProto* n, const std::string& name, std::int64_t value) {
  onnx::AttributeProto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto_AttributeType_INT);
  a->set_i(value);
}

// Declares a float tensor. A dimension starting with a digit is a fixed size, and another text is
// a named, open size: "3" is fixed, "H" is open.
void set_value_info(onnx::ValueInfoProto* v, const std::string& name, const std::vector<std::string>& dims) {
  v->set_name(name);
  auto* t = v->mutable_type()->mutable_tensor_type();
  t->set_elem_type(onnx::TensorProto_DataType_FLOAT);
  for (const auto& d : dims) {
    auto* dim = t->mutable_shape()->add_dim();
    if (!d.empty() && d[0] >= '0' && d[0] <= '9') dim->set_dim_value(std::atoll(d.c_str()));
    else dim->set_dim_param(d);
  }
}

// The graph handed back through the reference is owned by the model, so it is of use only as long
// as the model lives.
onnx::ModelProto new_model(onnx::GraphProto*& graph, const std::string& name) {
  onnx::ModelProto m;
  m.set_ir_version(7);
  m.set_producer_name("quenzo-tests");
  auto* opset = m.add_opset_import();
  opset->set_domain("");
  opset->set_version(11);
  graph = m.mutable_graph();
  graph->set_name(name);
  return m;
}

std::string serialise(const onnx::ModelProto& m) {
  std::string bytes;
  if (!m.SerializeToString(&bytes)) {
    std::fprintf(stderr, "onnx_maker: can't serialise the model\n");
    std::abort();
  }
  return bytes;
}

// Conv with kernel and stride s from the 3 input channels to `channels`,
// then [1, C, n, n] -> [1, n, n, C] -> [1, n*n, C] as the output `name`.
void add_cell_output(onnx::GraphProto& g, const std::string& name, int s, int channels,
                     const std::vector<float>& weights, const std::vector<float>& bias) {
  // Cells along one side of a 640 x 640 input: 80, 40 and 20 for strides 8, 16 and 32, so 6400,
  // 1600 and 400 rows in the output.
  const std::int64_t n = 640 / s;
  add_initializer(g, name + "_w", {channels, 3, s, s}, weights);
  add_initializer(g, name + "_b", {channels}, bias);
  auto* conv = add_node(g, "Conv", {"input", name + "_w", name + "_b"}, name + "_conv");
  // Kernel and stride are equal, so each cell is seen by exactly one window and no pixel counts
  // for two cells.
  add_ints(conv, "kernel_shape", {s, s});
  add_ints(conv, "strides", {s, s});
  // Channels must go last before the reshape; otherwise a row would mix values of neighbouring
  // cells instead of holding one cell's channels.
  auto* perm = add_node(g, "Transpose", {name + "_conv"}, name + "_nhwc");
  add_ints(perm, "perm", {0, 2, 3, 1});
  add_shape_initializer(g, name + "_shape", {1, n * n, channels});
  add_node(g, "Reshape", {name + "_nhwc", name + "_shape"}, name);
  set_value_info(g.add_output(), name, {"1", std::to_string(n * n), std::to_string(channels)});
}

}  // namespace

std::string detector_onnx(const DetectorFixture& f) {
  onnx::GraphProto* g = nullptr;
  onnx::ModelProto m = new_model(g, "tiny_yunet");
  if (f.symbolic_input) set_value_info(g->add_input(), "input", {"1", "3", "H", "W"});
  else set_value_info(g->add_input(), "input", {"1", "3", "320", "320"});

  for (int s : {8, 16, 32}) {
    // Pixels in one cell, which is also the number of weights for one input channel: 64, 256 or
    // 1024.
    const std::size_t k = static_cast<std::size_t>(s) * s;
    bool reacts = false;
    for (int r : f.reacting) reacts = reacts || r == s;
    // Channel 0 is blue: the mean of the cell's blue values over 255.
    std::vector<float> score_w(3 * k, 0.0f);
    // Only the first k weights, those of channel 0, are set. At stride 32 a cell full of 255 adds
    // up 1024 times 255 / (255 x 1024), which is 1. A stride that doesn't react keeps zero weights
    // and scores 0 everywhere.
    if (reacts)
      for (std::size_t i = 0; i < k; ++i) score_w[i] = 1.0f / (255.0f * static_cast<float>(k));
    const int scores = s == 8 ? f.score_outputs_8 : 2;
    for (int i = 0; i < scores; ++i) {
      // With score_outputs_8 = 3, stride 8 gets cls_8, obj_8 and extra2_8; with 1 it gets only
      // cls_8.
      const std::string name = (i == 0 ? "cls_" : i == 1 ? "obj_" : "extra" + std::to_string(i) + "_") +
                               std::to_string(s);
      add_cell_output(*g, name, s, 1, score_w, {0.0f});
    }
    if (!(f.drop_box_16 && s == 16)) {
      // Sizes are stored as the logarithm of their number of cells: 64 pixels at stride 32 give
      // log 2, about 0.693, and exp of that times 32 is 64 again. box_pixels must be above zero.
      const float side = std::log(f.box_pixels / static_cast<float>(s));
      // All weights are zero, so the bias alone is the output, the same in each cell; 0.5, 0.5 is
      // the middle of the cell.
      add_cell_output(*g, "bbox_" + std::to_string(s), s, 4, std::vector<float>(4 * 3 * k, 0.0f),
                      {0.5f, 0.5f, side, side});
    }
    std::vector<float> marks(10);
    // Pixel offsets become cell units measured from the cell's corner: -12 at stride 32 gives 0.5
    // - 0.375 = 0.125, which is 4 pixels in, 12 left of the centre at 16.
    for (int j = 0; j < 10; ++j) marks[static_cast<std::size_t>(j)] = 0.5f + f.landmarks[static_cast<std::size_t>(j)] / static_cast<float>(s);
    add_cell_output(*g, "kps_" + std::to_string(s), s, 10, std::vector<float>(10 * 3 * k, 0.0f), marks);
  }
  if (f.extra_output) {
    auto* pool = add_node(*g, "GlobalAveragePool", {"input"}, "extra_pool");
    (void)pool;
    // Seven rows of three weights: pooling and flattening leave [1, 3], and with transB the
    // product is [1, 7].
    add_initializer(*g, "extra_w", {7, 3}, std::vector<float>(21, 0.5f));
    auto* flat = add_node(*g, "Flatten", {"extra_pool"}, "extra_flat");
    add_int(flat, "axis", 1);
    auto* gemm = add_node(*g, "Gemm", {"extra_flat", "extra_w"}, "extra");
    add_int(gemm, "transB", 1);
    set_value_info(g->add_output(), "extra", {"1", "7"});
  }
  if (f.unknown_operator) {
    // Protobuf stores the operator as plain text, so this serialises well and fails only when a
    // runtime looks it up.
    add_node(*g, "NoSuchOperator", {"input"}, "odd");
    set_value_info(g->add_output(), "odd", {"1", "3", "640", "640"});
  }
  return serialise(m);
}

std::string recogniser_onnx(const RecogniserFixture& f) {
  onnx::GraphProto* g = nullptr;
  onnx::ModelProto m = new_model(g, "tiny_sface");
  if (f.symbolic_input) set_value_info(g->add_input(), "data", {"N", "3", "H", "W"});
  else set_value_info(g->add_input(), "data", {"1", "3", "112", "112"});

  std::string from = "data";
  if (f.bad_reshape) {
    // This asks for 30000 values where a 112 x 112 crop has 37632, so the reshape can't be carried
    // out. The nodes that follow read from its output, so it can't be skipped.
    add_shape_initializer(*g, "bad_shape", {1, 3, 100, 100});
    add_node(*g, "Reshape", {"data", "bad_shape"}, "bad");
    from = "bad";
  }
  add_node(*g, "GlobalAveragePool", {from}, "mean");
  auto* flat = add_node(*g, "Flatten", {"mean"}, "mean_flat");
  add_int(flat, "axis", 1);
  // Value j follows channel j mod 3 (red, green, blue), centred on mid grey,
  // with a weight that grows with j so that the vector is not uniform.
  std::vector<float> w(static_cast<std::size_t>(f.size) * 3, 0.0f);
  std::vector<float> b(static_cast<std::size_t>(f.size));
  for (int j = 0; j < f.size; ++j) {
    const float scale = 1.0f + static_cast<float>(j) / 128.0f;
    // Row j has one weight that isn't zero, so value j is scale x (mean / 127.5 - 1). For j = 64
    // the scale is 1.5 and the channel 1: a mean of 255 gives 1.5, and 0 gives -1.5.
    w[static_cast<std::size_t>(j) * 3 + static_cast<std::size_t>(j % 3)] = scale / 127.5f;
    b[static_cast<std::size_t>(j)] = -scale;
  }
  add_initializer(*g, "fc_w", {f.size, 3}, w);
  add_initializer(*g, "fc_b", {f.size}, b);
  auto* gemm = add_node(*g, "Gemm", {"mean_flat", "fc_w", "fc_b"}, "fc1");
  add_int(gemm, "transB", 1);
  set_value_info(g->add_output(), "fc1", {"1", std::to_string(f.size)});
  return serialise(m);
}

void write_face_models(const std::string& folder, const DetectorFixture& detector,
                       const RecogniserFixture& recogniser) {
  // Truncating matters when a test writes a second variant into the same folder: no bytes of a
  // longer earlier model stay behind.
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "onnx_maker: can't write %s\n", name.c_str());
      std::abort();
    }
  };
  write("face_detection_yunet_2023mar.onnx", detector_onnx(detector));
  write("face_recognition_sface_2021dec.onnx", recogniser_onnx(recogniser));
}

}  // namespace quenzo::testing
