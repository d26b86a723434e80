// Tiny ONNX face networks for tests, written with ONNX's protobuf classes,
// with the real models' input and output shapes. The detector's two score
// outputs of every reacting stride are the mean blue value of each cell over
// 255 (so a blue square one cell large scores 1 in that cell, and a wrong
// channel order scores nothing); its boxes and landmarks are constant. The
// recogniser's 128 values follow the crop's mean colour, so squares of
// different colours act as different people. Variants break one thing each.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace quenzo::testing {

struct DetectorFixture {
  std::vector<int> reacting = {32};  // strides whose scores follow the blue channel
  float box_pixels = 64;             // every box's width and height, in detector input pixels
  // Five landmarks as offsets from the cell centre, in detector input pixels.
  std::array<float, 10> landmarks = {-12, -8, 12, -8, 0, 4, -9, 14, 9, 14};
  bool symbolic_input = true;  // input declared 1 x 3 x H x W (the loader fixes it)
  // Breakages.
  bool drop_box_16 = false;      // no box output at stride 16
  int score_outputs_8 = 2;       // number of [1, 6400, 1] outputs at stride 8
  bool unknown_operator = false; // a node of an operator no runtime knows
  bool extra_output = false;     // an unrelated [1, 7] output too (ignored)
};

struct RecogniserFixture {
  int size = 128;             // values in the output
  bool symbolic_input = true;
  bool bad_reshape = false;  // reshapes to a size the input never has
};

// The serialised model bytes.
std::string detector_onnx(const DetectorFixture& fixture = {});
std::string recogniser_onnx(const RecogniserFixture& fixture = {});

// Writes both under their real file names into `folder`.
void write_face_models(const std::string& folder, const DetectorFixture& detector = {},
                       const RecogniserFixture& recogniser = {});

}  // namespace quenzo::testing
