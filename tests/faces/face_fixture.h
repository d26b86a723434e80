// Shared helpers of the face tests: tiny models in a temporary folder and
// pictures with coloured squares standing in for faces.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/picture.h"
#include "faces/face_models.h"
#include "tests/support/onnx_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {

using Rgb = std::array<std::uint8_t, 3>;

struct Square {
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t side = 0;
  Rgb colour{};
};

// Mid grey (the tiny detector ignores it; the tiny recogniser reads it as 0)
// with the squares painted in order.
inline Picture squares_picture(std::size_t width, std::size_t height, const std::vector<Square>& squares,
                               Rgb background = {128, 128, 128}) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i)
    for (int c = 0; c < 3; ++c) p.rgb[i * 3 + static_cast<std::size_t>(c)] = background[static_cast<std::size_t>(c)];
  for (const Square& s : squares)
    for (std::size_t y = s.y; y < std::min(height, s.y + s.side); ++y)
      for (std::size_t x = s.x; x < std::min(width, s.x + s.side); ++x)
        for (int c = 0; c < 3; ++c)
          p.rgb[(y * width + x) * 3 + static_cast<std::size_t>(c)] = s.colour[static_cast<std::size_t>(c)];
  return p;
}

inline const Rgb kBlue = {0, 0, 255};
inline const Rgb kAzure = {0, 128, 255};
inline const Rgb kViolet = {255, 0, 255};
inline const Rgb kRed = {255, 0, 0};

// Tiny models in their own folder, loaded once per test.
class TinyModels {
 public:
  explicit TinyModels(const DetectorFixture& detector = {}, const RecogniserFixture& recogniser = {}) {
    write_face_models(dir_.path(), detector, recogniser);
  }
  const std::string& folder() const { return dir_.path(); }
  FaceModels load() const {
    auto models = load_face_models(dir_.path());
    if (!models) ADD_FAILURE() << models.error().text();
    return models ? std::move(*models) : FaceModels{};
  }

 private:
  TempDir dir_;
};

inline float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace quenzo::testing
