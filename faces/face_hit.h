// FaceHit: one face found in a picture, as find_faces returns it and the scan
// pass stores it. A plain value; lists of hits are ordered largest box first.
#pragma once

#include <vector>

namespace quenzo {

struct FaceHit {
  std::vector<float> vector;  // recogniser output, unit length (128 with SFace)
  // The box as fractions of the picture (left and width over its width, top
  // and height over its height), each clamped to [0, 1] on its own.
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float score = 0;  // detector score, at least 0.7
};

}  // namespace quenzo
